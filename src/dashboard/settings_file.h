#pragma once
// The settings file in the working folder: read over the defaults at start, and replaced whole
// at each save by a platform::StateFileSaver (the newest content wins, one write at a time).
//
// `encode` numbers a content; call it under the lock that orders the settings it encodes.
// `write` (outside that lock) gives the outcome of that content's write, or of a newer one's when
// a newer content reached the file first.

#include <string>

#include "base/error.h"
#include "dashboard/settings.h"
#include "platform/state_file_saver.h"

namespace forgeloom {

class SettingsFile {
 public:
  // Reads the file at `path` (leftover temporaries of a crashed save are removed first). A file
  // that cannot be used (unreadable, not valid JSON) leaves the defaults in force, is told on
  // standard error and is kept aside at the first save; a field of the wrong kind keeps its
  // default and the others load.
  explicit SettingsFile(std::string path);
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  // The settings read at start.
  const Settings& loaded() const { return loaded_; }
  // The line that told why the file found at start could not be used, or empty.
  const std::string& problemLine() const { return problemLine_; }

  using Content = platform::StateFileSaver::Content;
  Content encode(const Settings& settings);
  MaybeError write(const Content& content);

 private:
  platform::StateFileSaver saver_;
  Settings loaded_;
  std::string problemLine_;
};

}  // namespace forgeloom
