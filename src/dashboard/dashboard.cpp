#include "dashboard/dashboard.h"

#include "base/rfc3339.h"
#include "base/text.h"

namespace forgeloom {

dashboard::dashboard(Hardware hw, DashboardSetup setup)
    : setup_(std::move(setup)), hw_(std::move(hw)), setFile_(kSettingsFileName) {
  settings_ = setFile_.loaded();
  if (setup_.node) settings_.Node = *setup_.node;
  if (setup_.chainId) settings_.ChainID = *setup_.chainId;
  status_.Home = setup_.home;
  status_.Worker = setup_.worker;
  status_.StartedAt = formatRfc3339Utc(std::chrono::system_clock::now());
  status_.RecentActions.reserve(kFeedLines + 1);
  if (!setFile_.problemLine().empty()) status_.RecentActions.push_back(setFile_.problemLine());
}

std::unique_ptr<dashboard> newDashboard(DashboardSetup setup) {
  return std::make_unique<dashboard>(scanHardware(), std::move(setup));
}

std::unique_ptr<dashboard> newDashboardWith(Hardware hw, DashboardSetup setup) {
  return std::make_unique<dashboard>(std::move(hw), std::move(setup));
}

Status dashboard::status() const {
  const std::lock_guard<std::mutex> lock(mu);
  return status_;
}

void dashboard::readStatus(const std::function<void(const Status&)>& read) const {
  const std::lock_guard<std::mutex> lock(mu);
  read(status_);
}

Settings dashboard::settings() const {
  const std::lock_guard<std::mutex> lock(mu);
  return settings_;
}

MaybeError dashboard::replaceSettings(Settings next) {
  SettingsFile::Content content;
  {
    const std::lock_guard<std::mutex> lock(mu);
    settings_ = std::move(next);
    content = setFile_.encode(settings_);
  }
  return setFile_.write(content);
}

void dashboard::note(const std::string& line) {
  const std::lock_guard<std::mutex> lock(mu);
  noteLocked(line);
}

void dashboard::noteLocked(const std::string& line) {
  // Feed lines carry text from the chain; escaped here, each stays one line.
  std::vector<std::string>& feed = status_.RecentActions;
  feed.insert(feed.begin(), escapeControls(line));
  if (feed.size() > kFeedLines) feed.resize(kFeedLines);
}

}  // namespace forgeloom
