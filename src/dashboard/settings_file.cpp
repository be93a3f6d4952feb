#include "dashboard/settings_file.h"

#include "base/json_document.h"
#include "platform/atomic_file.h"
#include "platform/console.h"

namespace forgeloom {
namespace {

constexpr unsigned kSettingsFileMode = 0644;

// The file that could not be used at start is renamed before the first save, so the operator
// still has it; when it cannot be renamed, it is not overwritten either.
MaybeError keepUnreadableFileAside(const std::string& path) {
  if (platform::readStateFile(path).kind == platform::StateFileRead::Kind::absent) {
    return std::nullopt;  // gone since the start: nothing left to keep
  }
  const platform::MovedAside aside = platform::moveAside(path, std::chrono::system_clock::now());
  if (aside.error) {
    return makeError(
        "the unreadable settings file could not be kept aside, so it is not "
        "overwritten (" +
        aside.error->message + ")");
  }
  platform::writeStderr("settings: the unreadable settings file was kept aside as " + aside.path +
                        "\n");
  return std::nullopt;
}

}  // namespace

SettingsFile::SettingsFile(std::string path) : path_(std::move(path)), loaded_(defaultSettings()) {
  platform::removeLeftoverTemporaries(path_);
  const platform::StateFileRead file = platform::readStateFile(path_);
  if (file.kind == platform::StateFileRead::Kind::unreadable) {
    problem_ = file.reason;
  } else if (file.kind == platform::StateFileRead::Kind::read) {
    problem_ = unusableRecordReason(file.bytes);
    // A field of the wrong kind is not reported: its default stands in, the others load.
    if (problem_.empty()) (void)jsonUnmarshal(file.bytes, loaded_);
  }
  if (!problem_.empty()) {
    problemLine_ = "settings: " + path_ + " unreadable (" + problem_ +
                   "); defaults in force; the next save keeps it aside";
    platform::writeStderr(problemLine_ + "\n");
  }
}

SettingsFile::Content SettingsFile::encode(const Settings& settings) {
  return {++encodedSeq_, encodeSettings(settings)};
}

MaybeError SettingsFile::write(const Content& content) {
  const std::lock_guard<std::mutex> lock(writeMu_);
  if (content.seq <= writtenSeq_) return lastWriteError_;  // a newer content is on disk already
  if (!problem_.empty()) {
    if (MaybeError kept = keepUnreadableFileAside(path_)) return kept;
    problem_.clear();
  }
  // Replaced atomically rather than truncated in place: a crash mid-write must not leave the
  // operator with a torn settings file.
  writtenSeq_ = content.seq;
  lastWriteError_ = platform::replaceFileAtomically(path_, content.bytes, kSettingsFileMode);
  return lastWriteError_;
}

}  // namespace forgeloom
