#pragma once
// The settings file in the working folder: read over the defaults at start, and replaced whole
// at each save.
//
// A save comes in two steps so that the file is written outside the dashboard's lock: a replace
// on Windows may wait seconds for a virus scanner or the indexer to let go of the file, and that
// lock must stay short. `encode` numbers a content; call it under the lock that orders the
// settings it encodes. `write` (outside that lock) writes under the file's own lock and skips a
// content older than one already written, giving that newer write's outcome: a save that reaches
// the disk late never puts older settings over newer ones.

#include <cstdint>
#include <mutex>
#include <string>

#include "base/error.h"
#include "dashboard/settings.h"

namespace forgeloom {

class SettingsFile {
 public:
  // Reads the file at `path` (leftover temporaries of a crashed save are removed first). A file
  // that cannot be used (unreadable, not a JSON object) leaves the defaults in force, is told on
  // standard error and is kept aside at the first save; a field of the wrong kind keeps its
  // default and the others load.
  explicit SettingsFile(std::string path);
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  // The settings read at start.
  const Settings& loaded() const { return loaded_; }
  // The line that told why the file found at start could not be used, or empty.
  const std::string& problemLine() const { return problemLine_; }

  struct Content {
    std::uint64_t seq = 0;
    std::string bytes;
  };
  Content encode(const Settings& settings);
  MaybeError write(const Content& content);

 private:
  const std::string path_;
  Settings loaded_;
  std::string problemLine_;
  std::uint64_t encodedSeq_ = 0;  // under the caller's lock (see encode)
  std::mutex writeMu_;
  // Why the file found at start could not be used, or empty. While set, the next save first
  // keeps that file aside rather than overwrite it. Under writeMu_.
  std::string problem_;
  std::uint64_t writtenSeq_ = 0;  // under writeMu_
  MaybeError lastWriteError_;     // under writeMu_
};

}  // namespace forgeloom
