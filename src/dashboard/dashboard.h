#pragma once
// The serve mode's record: the settings in force, the activity feed, the hardware summary, and
// the work loop (worker/work_loop) that the Start and Stop buttons drive.
//
// The dashboard keeps what only serve has: its settings, its feed and its rules for the loop:
// - every pass works with a snapshot of the settings taken as it begins, against the node and
//   chain id in force then; a pass waits out the poll interval of its snapshot (pollPause);
// - without a worker and a home no pass runs: each pass's turn counts that as its error;
// - a start while running launches nothing; a start that cannot lock the folder's energy state
//   file launches nothing and says why in the last error and the feed;
// - a stop answers at once; the loop lets the order in flight finish (see WorkLoop).
//
// Its lock, `mu`, which no caller sees, guards the settings and the feed; readers get copies or
// read under it. No chain program runs and no file is written while it is held (a settings save
// is encoded under mu and written after it is released). mu is taken before the loop's own lock
// (reading the status), never after it: the loop calls the dashboard (a pass's plan, its events)
// without its lock held.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "dashboard/hardware.h"
#include "dashboard/settings.h"
#include "dashboard/settings_file.h"
#include "dashboard/status.h"
#include "worker/work_loop.h"

namespace forgeloom {

inline constexpr std::size_t kFeedLines = 50;

// What serve's flags give the loop.
struct DashboardSetup {
  std::string home;    // the chain program's home
  std::string worker;  // the key that works the orders
  // In force over the settings file's, for this process only (saved only with a later save).
  std::optional<std::string> node;
  std::optional<std::string> chainId;
  PassRunnerFactory makeRunner = [](const ConnectionSettings& c) { return newRunner(c); };
  // The pause of the code-32 retry layer between attempts.
  std::chrono::milliseconds txRetryPause{1000};
  // The block confirmation's wait and pause.
  TxConfirmOptions confirm;
  LoopClock clock;  // of the loop's waits
  // Sees the loop beside the feed (the metrics); none when null.
  std::shared_ptr<LoopObserver> observer;
  // Many orders per block from the environment; the settings file's "pipeline": true turns it on
  // as well.
  PipelineSettings pipeline;
};

class dashboard {
 public:
  // Reads the settings file in the working folder over the defaults; a file that cannot be used
  // is told in the feed.
  dashboard(Hardware hw, DashboardSetup setup);
  ~dashboard();
  dashboard(const dashboard&) = delete;
  dashboard& operator=(const dashboard&) = delete;

  DashboardStatus status() const;
  // Calls `read` with the status under the lock, for readers that want no copy of the feed (the
  // status route); `read` must not call back into the dashboard.
  void readStatus(const std::function<void(const DashboardStatus&)>& read) const;
  // The loop's figures with the energy store's as they stand now (the metrics).
  Status loopFigures() const { return loop_.currentFigures(); }
  Settings settings() const;
  const Hardware& hardware() const { return hw_; }  // never changes

  // Puts `next` in force and saves it. On a failed save the new settings stay in force and the
  // error is given. `words` are next's, checked by the caller (settingWords).
  MaybeError replaceSettings(Settings next, SettingWords words);
  MaybeError replaceSettings(Settings next);

  LoopStart startLoop();
  void stopLoop();
  // The work loop, for the process's graceful end (stop, then let the work in flight finish).
  WorkLoop& loop() { return loop_; }

  // Adds one line to the feed, newest first, its control characters escaped.
  void note(const std::string& line);

 private:
  PassPlan planPass() const;
  void tell(const PassEvent& event);
  void noteLocked(const std::string& line);

  const DashboardSetup setup_;
  // serve's flags that reach the chain program, checked once as the dashboard is made.
  const Checked<Home> home_;
  const Checked<KeyName> worker_;
  const Hardware hw_;
  SettingsFile setFile_;

  mutable std::mutex mu;
  Settings settings_;   // under mu
  SettingWords words_;  // settings_'s, under mu
  // The dashboard's own figures, under mu; its Loop part is filled from the loop when read.
  mutable DashboardStatus shown_;

  WorkLoop loop_;  // last: it ends (and joins its thread) before the fields it calls into
};

// The settings file read over the defaults, the start time and the hardware scan.
std::unique_ptr<dashboard> newDashboard(DashboardSetup setup);
// As newDashboard, with a given hardware record (no scan): for tests.
std::unique_ptr<dashboard> newDashboardWith(Hardware hw, DashboardSetup setup = {});

}  // namespace forgeloom
