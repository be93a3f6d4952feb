#include "dashboard/dashboard.h"

#include "base/json_document.h"
#include "base/rfc3339.h"
#include "base/text.h"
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

std::unique_ptr<dashboard> buildDashboard(Hardware hw) {
  auto d = std::make_unique<dashboard>();
  d->settings = defaultSettings();
  d->setPath = kSettingsFileName;
  platform::removeLeftoverTemporaries(d->setPath);
  const platform::StateFileRead file = platform::readStateFile(d->setPath);
  if (file.kind == platform::StateFileRead::Kind::unreadable) {
    d->setFileProblem = file.reason;
  } else if (file.kind == platform::StateFileRead::Kind::read) {
    d->setFileProblem = unusableRecordReason(file.bytes);
    // A field of the wrong kind is not reported: its default stands in, the others load.
    if (d->setFileProblem.empty()) (void)jsonUnmarshal(file.bytes, d->settings);
  }
  d->status.StartedAt = formatRfc3339Utc(std::chrono::system_clock::now());
  d->status.RecentActions.reserve(kFeedLines + 1);
  if (!d->setFileProblem.empty()) {
    const std::string line = "settings: " + d->setPath + " unreadable (" + d->setFileProblem +
                             "); defaults in force; the next save keeps it aside";
    platform::writeStderr(line + "\n");
    d->status.RecentActions.push_back(line);
  }
  d->hw = std::make_unique<const Hardware>(std::move(hw));
  return d;
}

}  // namespace

std::unique_ptr<dashboard> newDashboard() {
  return buildDashboard(scanHardware());
}

std::unique_ptr<dashboard> newDashboardWith(Hardware hw) {
  return buildDashboard(std::move(hw));
}

dashboard::settingsWrite dashboard::encodeSettingsLocked() {
  return {++encodedSeq_, encodeSettings(settings)};
}

MaybeError dashboard::writeSettings(const settingsWrite& pending) {
  const std::lock_guard<std::mutex> lock(setWriteMu_);
  if (pending.seq <= writtenSeq_) return lastWriteError_;  // a newer content is on disk already
  if (!setFileProblem.empty()) {
    if (MaybeError kept = keepUnreadableFileAside(setPath)) return kept;
    setFileProblem.clear();
  }
  // Replaced atomically rather than truncated in place: a crash mid-write must not leave the
  // operator with a torn settings file.
  writtenSeq_ = pending.seq;
  lastWriteError_ = platform::replaceFileAtomically(setPath, pending.bytes, kSettingsFileMode);
  return lastWriteError_;
}

void dashboard::note(const std::string& line) {
  // Feed lines carry text from the chain; escaped here, each stays one line.
  std::string shown = escapeControls(line);
  const std::lock_guard<std::mutex> lock(mu);
  std::vector<std::string>& feed = status.RecentActions;
  feed.insert(feed.begin(), std::move(shown));
  if (feed.size() > kFeedLines) feed.resize(kFeedLines);
}

}  // namespace forgeloom
