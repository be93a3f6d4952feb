#pragma once
// Whole-file reads and crash-safe whole-file writes for the program's state files.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace forgeloom::platform {

// Replaces the file at path with bytes: a temporary file in the same folder is written, flushed to
// disk and renamed over the target, so a crash or power loss leaves either the old or the new
// content, never a torn file. The target keeps its permission bits; a new file gets newFileMode
// exactly (the umask does not apply). On failure the temporary file is removed, the target is
// untouched, and the error names the file and the system's reason.
MaybeError replaceFileAtomically(const std::string& path, std::string_view bytes,
                                 unsigned newFileMode);

// Removes the temporary files that a replace of path left behind when its process was killed in
// the middle of it ("<path>.tmp.<pid>.<n>"), once that process no longer runs. A state file is
// rewritten often over weeks, so without this each crash would leave a copy of it for good.
void removeLeftoverTemporaries(const std::string& path);

// Whether a process with this id runs now (a reused id counts as running).
bool processRunning(unsigned long pid);

// The whole content of the file, or nothing when it cannot be read (missing, no access, a folder).
std::optional<std::string> readWholeFile(const std::string& path);

}  // namespace forgeloom::platform
