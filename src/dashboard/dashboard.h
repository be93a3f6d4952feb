#pragma once
// The serve mode's record: the settings in force, the loop's status and activity feed, the
// hardware summary, the energy store, and the background work loop that fills them.
//
// Everything here is reached through the class and guarded by its one lock, `mu`, which no
// caller sees:
// - the settings, the status and the store reference change only under mu, and a reader gets a
//   copy taken under it;
// - no chain program runs and no file is written while mu is held (a pass works from a snapshot
//   of the settings; a settings save is encoded under mu and written after it is released);
// - the loop runs while status().Running: startLoop launches a task and stopLoop asks it to stop.
//   A stop given during a pass lets that pass run to its end; one given before a task's turn
//   came ends the task without a pass, so quick stops and starts never pile up passes that all
//   spend stake: one pass runs at a time.
// - the record outlives every task: its destructor stops them and waits for them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "chain/runner.h"
#include "chain/tx_confirm.h"
#include "dashboard/hardware.h"
#include "dashboard/settings.h"
#include "dashboard/settings_file.h"
#include "energy/energy_recorder.h"
#include "platform/folder_lock.h"
#include "worker/loop_status.h"
#include "worker/pass_events.h"

namespace forgeloom {

inline constexpr std::size_t kFeedLines = 50;

// Builds the runner of one pass; replaceable so that tests can stand in for the chain program.
using PassRunnerFactory = std::function<runnerFunc(const ConnectionSettings&)>;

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
  // The pause between two asks for a transaction's block.
  std::chrono::milliseconds txConfirmPause{1000};
};

// What a start did.
struct LoopStart {
  bool alreadyRunning = false;  // nothing was launched
  // Nothing was launched: another process holds this folder's energy state file. The reason is
  // also put in LastError and the feed.
  MaybeError refused;
};

class dashboard {
 public:
  // Reads the settings file in the working folder over the defaults; a file that cannot be used
  // is told in the feed.
  dashboard(Hardware hw, DashboardSetup setup);
  ~dashboard();
  dashboard(const dashboard&) = delete;
  dashboard& operator=(const dashboard&) = delete;

  Status status() const;
  // Calls `read` with the status under the lock, for readers that want no copy of the feed (the
  // status route, the metrics); `read` must not call back into the dashboard.
  void readStatus(const std::function<void(const Status&)>& read) const;
  Settings settings() const;
  const Hardware& hardware() const { return hw_; }  // never changes

  // Puts `next` in force and saves it. On a failed save the new settings stay in force and the
  // error is given.
  MaybeError replaceSettings(Settings next);

  LoopStart startLoop();
  void stopLoop();

  // Adds one line to the feed, newest first, its control characters escaped.
  void note(const std::string& line);

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };

  void launchLocked();
  void wakeTasks();
  void runLoop(const std::stop_token& stop);
  void pass(const Settings& snap, energyRecorder* energy, const std::stop_token& stop);
  void tell(const PassEvent& event);
  void fail(const std::string& message);
  void noteLocked(const std::string& line);
  // Waits d or until stop is requested; true when it was requested.
  bool sleepOrStop(const std::stop_token& stop, std::chrono::nanoseconds d);

  const DashboardSetup setup_;
  const Hardware hw_;
  // What the node said of its transaction index, kept across the passes' runners.
  const std::shared_ptr<TxIndexNotice> txIndex_ = std::make_shared<TxIndexNotice>();
  SettingsFile setFile_;

  mutable std::mutex mu;
  Settings settings_;                          // under mu
  Status status_;                              // under mu
  std::unique_ptr<energyRecorder> energyRec_;  // set at most once, under mu, before a launch
  // This process's hold on the folder's energy state file, taken with energyRec_ and kept until
  // the record goes. Under mu.
  std::unique_ptr<platform::FolderLock> stateLock_;
  std::vector<Task> tasks_;  // under mu; the last one runs while status_.Running

  // The pass turn and every wait of a task: taken after mu (by stopLoop, to wake the tasks) and
  // never the other way round.
  std::mutex turnMu_;
  std::condition_variable turnChanged_;
  bool passRunning_ = false;  // under turnMu_
};

// The settings file read over the defaults, the start time and the hardware scan.
std::unique_ptr<dashboard> newDashboard(DashboardSetup setup);
// As newDashboard, with a given hardware record (no scan): for tests.
std::unique_ptr<dashboard> newDashboardWith(Hardware hw, DashboardSetup setup = {});

// The pause after a pass for a poll interval of the given seconds: at least one second, so a
// hand-edited settings file cannot make the loop hammer the chain, and at most a year, so no
// value overflows the clock. The setting itself is left as it stands.
std::chrono::seconds pollPause(std::int64_t pollSeconds);

// The latest moment of a wait of d begun at now: now + d, or the clock's last moment when that
// sum would not fit (a wait of years must not wrap round into the past and end at once).
std::chrono::steady_clock::time_point waitDeadline(std::chrono::steady_clock::time_point now,
                                                   std::chrono::nanoseconds d);

}  // namespace forgeloom
