#pragma once
// Whole-file reads and crash-safe whole-file writes for the program's state files.

#include <chrono>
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
// A file that may not be written is not replaced: one marked read-only (its owner may not write
// it; on Windows the read-only attribute), for root and administrators too, and one that this
// user may not write; the error says which.
// A path that is a symbolic link is replaced at the link's final target, so the link stays a
// link. A folder that may not be written into but holds a file that may be written (an operator
// who gave the program its file and nothing more) gets the file rewritten in place: the whole
// content, then flushed. That write is not crash-safe, but it is the only one the folder allows.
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

// What a look at a state file found. A folder (or anything else that is not a regular file) in
// the file's place counts as absent: it holds nothing to load, and nothing to keep aside.
struct StateFileRead {
  enum class Kind { absent, read, unreadable };
  Kind kind = Kind::absent;
  std::string bytes;   // read: the content, without a leading UTF-8 byte order mark
  std::string reason;  // unreadable: the system's reason
};

// Reads a state file that the operator may have edited: a byte order mark, as Windows editors
// write one, is dropped.
StateFileRead readStateFile(const std::string& path);

// Moves a file that could not be used out of the way so that no later write destroys it: it is
// renamed (at a symbolic link's final target) to "<name>.unreadable-<UTC time>", the time written
// as 20261215T101500Z, with "-2", "-3", ... added when that name is taken; nothing is replaced.
// Gives the new path, or the error that kept the file where it is.
struct MovedAside {
  std::string path;
  MaybeError error;
};
MovedAside moveAside(const std::string& path, std::chrono::system_clock::time_point now);

// The path a symbolic link finally leads to (links of links followed, a relative link read from
// the link's own folder); path itself when it is no link or the links go round in a circle.
std::string finalTarget(const std::string& path);

// Drops a leading UTF-8 byte order mark.
std::string_view withoutByteOrderMark(std::string_view bytes);

// readStateFile's results for a file that could not be read, and for one that was read whole.
StateFileRead unreadableStateFile(std::string reason);
StateFileRead stateFileContent(std::string bytes);

}  // namespace forgeloom::platform
