#include "dashboard/dashboard.h"

#include "base/rfc3339.h"
#include "base/text.h"
#include "platform/atomic_file.h"

namespace forgeloom {
namespace {

constexpr unsigned kSettingsFileMode = 0644;

std::unique_ptr<dashboard> buildDashboard(Hardware hw) {
  auto d = std::make_unique<dashboard>();
  d->settings = defaultSettings();
  d->setPath = kSettingsFileName;
  platform::removeLeftoverTemporaries(d->setPath);
  if (const std::optional<std::string> bytes = platform::readWholeFile(d->setPath)) {
    // A broken file or a field of the wrong kind is not reported: defaults stand in.
    (void)jsonUnmarshal(*bytes, d->settings);
  }
  d->status.StartedAt = formatRfc3339Utc(std::chrono::system_clock::now());
  d->status.RecentActions.reserve(kFeedLines + 1);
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

MaybeError dashboard::saveLocked() {
  // Replaced atomically rather than truncated in place: a crash mid-write must not leave the
  // operator with a torn settings file.
  return platform::replaceFileAtomically(setPath, encodeSettings(settings), kSettingsFileMode);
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
