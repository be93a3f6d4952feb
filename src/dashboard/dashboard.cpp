/*
 * Joins the work loop to what the dashboard shows. The loop calls back twice: planPass gives it a
 * snapshot of the settings for a pass, and tell turns its events into feed lines. Settings and
 * feed are guarded by mu, which is released before the settings file is written and is not held
 * while the loop is called.
 */
#include "dashboard/dashboard.h"

#include <algorithm>

#include "base/text.h"
#include "worker/pass_lines.h"

namespace forgeloom {
namespace {

constexpr const char* kNotStarted = "loop not started: ";

constexpr const char* kNotConfigured =
    "worker/home not configured (start via `forgeloom serve -home \u2026 -worker \u2026`)";

WorkLoopSetup loopSetup(const DashboardSetup& setup) {
  WorkLoopSetup loop;
  loop.workerName = setup.worker;
  // Energy is recorded for the worker's key; without one there is nothing to record.
  loop.energy = !setup.worker.empty();
  loop.makeRunner = setup.makeRunner;
  loop.retry.pause = setup.txRetryPause;
  loop.confirm = setup.confirm;
  loop.clock = setup.clock;
  loop.observer = setup.observer;
  return loop;
}

}  // namespace

// setup_ is declared first and loop_ last, so loopSetup must read setup_ (`setup` is already moved
// from), and the callbacks find the other fields built.
dashboard::dashboard(Hardware hw, DashboardSetup setup)
    : setup_(std::move(setup)),
      hw_(std::move(hw)),
      setFile_(kSettingsFileName),
      loop_(
          loopSetup(setup_), [this] { return planPass(); },
          [this](const PassEvent& event) { tell(event); }) {
  settings_ = setFile_.loaded();
  // Applied after the file is loaded, so that a flag given on the command line wins over the saved
  // value.
  if (setup_.node) settings_.Node = *setup_.node;
  if (setup_.chainId) settings_.ChainID = *setup_.chainId;
  shown_.Home = setup_.home;
  shown_.Worker = setup_.worker;
  shown_.StartedAt = std::chrono::system_clock::now();
  // One more than the limit, because noteLocked inserts the 51st line before it cuts the feed back
  // to 50.
  shown_.RecentActions.reserve(kFeedLines + 1);
  if (!setFile_.problemLine().empty()) shown_.RecentActions.push_back(setFile_.problemLine());
  // The loop starts at the operator's word: until then the status shows the state file's figures,
  // so that a restarted dashboard does not count every earlier record from 0 again.
  loop_.showStoredFigures();
}

dashboard::~dashboard() = default;

std::unique_ptr<dashboard> newDashboard(DashboardSetup setup) {
  return std::make_unique<dashboard>(scanHardware(), std::move(setup));
}

std::unique_ptr<dashboard> newDashboardWith(Hardware hw, DashboardSetup setup) {
  return std::make_unique<dashboard>(std::move(hw), std::move(setup));
}

DashboardStatus dashboard::status() const {
  DashboardStatus copy;
  readStatus([&](const DashboardStatus& s) { copy = s; });
  return copy;
}

void dashboard::readStatus(const std::function<void(const DashboardStatus&)>& read) const {
  // Asked before mu is taken, so the two locks are not nested here.
  Status loop = loop_.status();
  const std::lock_guard<std::mutex> lock(mu);
  shown_.Loop = std::move(loop);
  read(shown_);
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

LoopStart dashboard::startLoop() {
  LoopStart outcome = loop_.start();
  if (outcome.refused) {
    // The prefixed text replaces the message, so the caller, the last error and the feed all show
    // the same words.
    outcome.refused = makeError(kNotStarted + outcome.refused->message);
    loop_.setLastError(outcome.refused->message);
    note(outcome.refused->message);
  }
  if (outcome.setAsideLine) note(*outcome.setAsideLine);
  if (outcome.ledgerAsideLine) note(*outcome.ledgerAsideLine);
  return outcome;
}

void dashboard::stopLoop() {
  loop_.stop();
}

PassPlan dashboard::planPass() const {
  PassPlan plan;
  const std::lock_guard<std::mutex> lock(mu);
  // Set before the refusal check, so a refused pass carries a pause too.
  plan.pause = pollPause(settings_.PollSeconds);
  if (setup_.home.empty() || setup_.worker.empty()) {
    plan.refusal = kNotConfigured;
    return plan;
  }
  // Node, chain id and the values below are read under one lock, so a pass cannot mix two saves.
  plan.connection = {setup_.home, settings_.Node, settings_.ChainID};
  plan.settings = {{setup_.worker, settings_.Stake, settings_.Fees}, settings_.JobFilter};
  return plan;
}

void dashboard::tell(const PassEvent& event) {
  const std::vector<std::string> lines = feedLines(event);
  if (lines.empty()) return;
  const std::lock_guard<std::mutex> lock(mu);
  // One lock covers the whole event, so its lines stay together; each goes to the front, which
  // leaves the last one on top.
  for (const std::string& line : lines) noteLocked(line);
}

void dashboard::note(const std::string& line) {
  const std::lock_guard<std::mutex> lock(mu);
  noteLocked(line);
}

void dashboard::noteLocked(const std::string& line) {
  // Feed lines carry text from the chain; escaped here, each stays one line.
  std::vector<std::string>& feed = shown_.RecentActions;
  feed.insert(feed.begin(), escapeControls(line));
  if (feed.size() > kFeedLines) feed.resize(kFeedLines);
}

}  // namespace forgeloom
