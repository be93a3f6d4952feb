#pragma once
// The serve mode's shared record: settings, status, hardware summary and energy recorder under
// one lock, the activity feed, and the background work loop.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "chain/runner.h"
#include "dashboard/hardware.h"
#include "dashboard/settings.h"
#include "dashboard/status.h"
#include "dashboard/stop_signal.h"
#include "energy/energy_recorder.h"
#include "platform/folder_lock.h"

namespace forgeloom {

inline constexpr std::size_t kFeedLines = 50;

// Builds the runner of one pass; replaceable so that tests can stand in for the chain program.
using passRunnerFactory = std::function<runnerFunc(const ConnectionSettings&)>;

class dashboard {
 public:
  dashboard() = default;
  // Gives every loop task its stop signal and waits for them all: a task must not outlive the
  // record it reports into.
  ~dashboard();
  dashboard(const dashboard&) = delete;
  dashboard& operator=(const dashboard&) = delete;

  std::mutex mu;
  Settings settings;
  Status status;
  std::string setPath;
  // Why the settings file found at start could not be used (unreadable, not a JSON object), or
  // empty. While set, the next save first keeps that file aside rather than overwrite it. Set by
  // newDashboard; afterwards read and cleared only by writeSettings, under its write lock.
  std::string setFileProblem;
  std::unique_ptr<const Hardware> hw;
  std::unique_ptr<energyRecorder> energyRec;  // set at most once, under mu, before a launch

  // A settings save comes in two steps so that the file is written outside mu: a replace on
  // Windows may wait seconds for a virus scanner or the indexer to let go of the file, and mu
  // must stay short. The content is encoded under mu (the caller holds it) with a number that
  // orders it; writeSettings (the caller must not hold mu) writes under its own lock and skips a
  // content older than one already written, giving that newer write's outcome.
  struct settingsWrite {
    std::uint64_t seq = 0;
    std::string bytes;
  };
  settingsWrite encodeSettingsLocked();
  MaybeError writeSettings(const settingsWrite& pending);
  // Adds one line to the feed, its control characters escaped; takes mu itself.
  void note(const std::string& line);

  // Gives an error, and starts nothing, when another process holds this folder's energy state
  // file; the reason is also put in LastError and the feed.
  MaybeError startLoop();
  void stopLoop();
  void runLoop(std::shared_ptr<StopSignal> stop);

  passRunnerFactory makeRunner = [](const ConnectionSettings& c) { return newRunner(c); };
  // The pause of the code-32 retry layer between attempts.
  std::chrono::milliseconds txRetryPause{1000};

 private:
  struct passSnapshot;
  void pass(const passSnapshot& snap, const std::shared_ptr<StopSignal>& stop);
  void fail(const std::string& message, bool setPoll);
  // Launches a task with a new stop signal; the caller holds mu.
  void launchLocked();

  class passTurn;

  std::shared_ptr<StopSignal> loopStop_;  // under mu
  std::uint64_t encodedSeq_ = 0;          // under mu
  std::mutex setWriteMu_;                 // taken after mu is released, never before it
  std::uint64_t writtenSeq_ = 0;          // under setWriteMu_
  MaybeError lastWriteError_;             // under setWriteMu_
  // This process's hold on the folder's energy state file, taken with energyRec and kept until
  // the record goes. Under mu.
  std::unique_ptr<platform::FolderLock> stateLock_;
  // One pass at a time: a task waits for the pass of an earlier task to end before it begins its
  // own, so quick stops and starts cannot pile up passes that all spend stake. Taken after mu
  // (by stopLoop) and never the other way round.
  std::mutex passMu_;
  std::condition_variable passTurn_;
  bool passRunning_ = false;  // under passMu_
  std::mutex wgMu_;
  std::condition_variable wgDone_;
  int loopWG_ = 0;
};

// Defaults, the settings file read over them, the start time and the hardware scan.
std::unique_ptr<dashboard> newDashboard();
// As newDashboard, with a given hardware record (no scan): for tests.
std::unique_ptr<dashboard> newDashboardWith(Hardware hw);

// Waits d or until stop is given; a d of zero or less returns at once.
void sleepOrStop(const StopSignal& stop, std::chrono::nanoseconds d);

// The pause after a pass for a poll interval of the given seconds: at least one second, so a
// hand-edited settings file cannot make the loop hammer the chain, and at most a year, so no
// value overflows the clock. The setting itself is left as it stands.
std::chrono::seconds pollPause(std::int64_t pollSeconds);

}  // namespace forgeloom
