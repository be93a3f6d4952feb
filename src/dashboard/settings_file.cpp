#include "dashboard/settings_file.h"

#include "base/json_document.h"
#include "platform/console.h"

namespace forgeloom {
namespace {

constexpr unsigned kSettingsFileMode = 0644;

}  // namespace

SettingsFile::SettingsFile(std::string path)
    : saver_(std::move(path), kSettingsFileMode, "settings file"), loaded_(defaultSettings()) {
  const platform::StateFileRead file = saver_.open();
  std::string problem;
  if (file.kind == platform::StateFileRead::Kind::unreadable) {
    problem = file.reason;
  } else if (file.kind == platform::StateFileRead::Kind::read) {
    problem = unusableRecordReason(file.bytes);
    // A field of the wrong kind is not reported: its default stands in, the others load.
    if (problem.empty()) {
      (void)jsonUnmarshal(file.bytes, loaded_);
      readSettingsFileExtensions(file.bytes, loaded_);
    }
  }
  if (problem.empty()) return;
  problemLine_ = "settings: " + saver_.path() + " unreadable (" + problem +
                 "); defaults in force; the next save keeps it aside";
  platform::writeStderr(problemLine_ + "\n");
  // Starting writes nothing: the file stays as it is until the operator saves, so they still
  // have it, renamed, after that.
  saver_.setAsideAtFirstSave([](const std::string& movedTo) {
    platform::writeStderr("settings: the unreadable settings file was kept aside as " + movedTo +
                          "\n");
  });
}

SettingsFile::Content SettingsFile::encode(const Settings& settings) {
  return saver_.number(encodeSettingsFile(settings));
}

MaybeError SettingsFile::write(const Content& content) {
  return saver_.write(content);
}

}  // namespace forgeloom
