// The dashboard's background work loop: one task per start, each waiting for the pass turn,
// running the work pass with a snapshot of the settings, and sleeping out the poll interval; the
// pass's events are counted into the status and told in the feed.
#include <algorithm>

#include "chain/tx_confirm.h"
#include "chain/tx_retry.h"
#include "dashboard/dashboard.h"
#include "energy/state_lock.h"
#include "worker/pass_lines.h"
#include "worker/pass_status.h"
#include "worker/work_pass.h"

namespace forgeloom {

namespace {

constexpr const char* kNotStarted = "loop not started: ";

constexpr const char* kNotConfigured =
    "worker/home not configured (start via `forgeloom serve -home \u2026 -worker \u2026`)";

}  // namespace

std::chrono::seconds pollPause(std::int64_t pollSeconds) {
  constexpr std::int64_t kShortest = 1;
  constexpr std::int64_t kLongest = 365LL * 24 * 60 * 60;
  return std::chrono::seconds(std::clamp(pollSeconds, kShortest, kLongest));
}

std::chrono::steady_clock::time_point waitDeadline(std::chrono::steady_clock::time_point now,
                                                   std::chrono::nanoseconds d) {
  using Clock = std::chrono::steady_clock;
  if (d <= std::chrono::nanoseconds::zero()) return now;
  const Clock::duration room = Clock::time_point::max() - now;
  if (d >= std::chrono::duration_cast<std::chrono::nanoseconds>(room)) {
    return Clock::time_point::max();
  }
  return now + std::chrono::duration_cast<Clock::duration>(d);
}

dashboard::~dashboard() {
  std::vector<Task> tasks;
  {
    const std::lock_guard<std::mutex> lock(mu);
    tasks.swap(tasks_);
  }
  for (Task& task : tasks) task.thread.request_stop();
  wakeTasks();
  // Each jthread waits for its task, outside mu, which the task takes.
  tasks.clear();
}

LoopStart dashboard::startLoop() {
  LoopStart outcome;
  std::optional<std::string> storeLine;  // told once, when the store is opened
  {
    const std::lock_guard<std::mutex> lock(mu);
    if (status_.Running) {
      outcome.alreadyRunning = true;
      return outcome;
    }
    if (!energyRec_ && !status_.Worker.empty()) {
      EnergyStateLock taken = lockEnergyState(".");
      if (taken.error) {
        outcome.refused = makeError(kNotStarted + taken.error->message);
        status_.LastError = outcome.refused->message;
        noteLocked(outcome.refused->message);
        return outcome;
      }
      stateLock_ = std::move(taken.lock);
      energyRec_ = newEnergyRecorder(".", status_.Worker);
      storeLine = stateLoadLine(energyRec_->loadResult());
    }
    launchLocked();
    if (storeLine) noteLocked(*storeLine);
  }
  return outcome;
}

void dashboard::launchLocked() {
  // Tasks stopped earlier whose thread has ended are joined (at once) and let go.
  std::erase_if(tasks_, [](const Task& t) { return t.ended->load(); });
  status_.Running = true;
  status_.LastError.clear();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back({std::jthread([this, ended](const std::stop_token& stop) {
                      runLoop(stop);
                      ended->store(true);
                    }),
                    ended});
}

void dashboard::stopLoop() {
  const std::lock_guard<std::mutex> lock(mu);
  if (!status_.Running) return;
  tasks_.back().thread.request_stop();
  status_.Running = false;
  wakeTasks();
}

// The stop is not delivered through a std::stop_callback: with the MinGW-w64 runtime of GCC 12,
// the callback's destructor can wait for ever on the semaphore that request_stop releases (seen
// under Wine: a task that ended after a stop never finished). Every wait of a task looks at its
// stop token under turnMu_, and a stop is requested before this lock is taken, so no wake-up is
// lost.
void dashboard::wakeTasks() {
  { const std::lock_guard<std::mutex> turn(turnMu_); }
  turnChanged_.notify_all();
}

void dashboard::runLoop(const std::stop_token& stop) {
  // A stop wakes the task's waits (its pass turn, its poll pause, a retry pause): each of them
  // waits on turnChanged_ and looks at the stop under turnMu_ (see wakeTasks).
  for (;;) {
    {
      std::unique_lock<std::mutex> turn(turnMu_);
      turnChanged_.wait(turn, [&] { return stop.stop_requested() || !passRunning_; });
      if (stop.stop_requested()) return;
      passRunning_ = true;
    }
    Settings snap;
    energyRecorder* energy = nullptr;
    {
      const std::lock_guard<std::mutex> lock(mu);
      snap = settings_;
      energy = energyRec_.get();
    }
    // A stop given during the pass lets it run to its end.
    pass(snap, energy, stop);
    {
      const std::lock_guard<std::mutex> turn(turnMu_);
      passRunning_ = false;
    }
    turnChanged_.notify_all();
    if (sleepOrStop(stop, pollPause(snap.PollSeconds))) return;
  }
}

bool dashboard::sleepOrStop(const std::stop_token& stop, std::chrono::nanoseconds d) {
  using Clock = std::chrono::steady_clock;
  // The wait is made in steps of at most a day, so no platform's timed wait sees a huge value.
  constexpr std::chrono::hours kLongestStep{24};
  const Clock::time_point deadline = waitDeadline(Clock::now(), d);
  std::unique_lock<std::mutex> turn(turnMu_);
  for (;;) {
    if (stop.stop_requested()) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    turnChanged_.wait_for(turn, std::min<Clock::duration>(deadline - now, kLongestStep));
  }
}

void dashboard::pass(const Settings& snap, energyRecorder* energy, const std::stop_token& stop) {
  if (setup_.home.empty() || setup_.worker.empty()) return fail(kNotConfigured);

  // A stop cuts a code-32 retry pause or a wait for a block short; the pass then finishes with
  // what it has.
  const InterruptibleSleep sleep = [this, stop](std::chrono::milliseconds d) {
    return !sleepOrStop(stop, d);
  };
  TxRetryOptions retry;
  retry.pause = setup_.txRetryPause;
  TxConfirmOptions confirm;
  confirm.pause = setup_.txConfirmPause;
  const runnerFunc run = newTxConfirmRunner(
      newTxRetryRunner(setup_.makeRunner({setup_.home, snap.Node, snap.ChainID}), sleep, retry),
      sleep, confirm, txIndex_);
  const PassSettings settings{{setup_.worker, snap.Stake, snap.Fees}, snap.JobFilter};
  workPass(run, settings, energy, [this](const PassEvent& event) { tell(event); });
}

void dashboard::tell(const PassEvent& event) {
  const std::vector<std::string> lines = feedLines(event);
  const std::lock_guard<std::mutex> lock(mu);
  countPassEvent(status_, event);
  for (const std::string& line : lines) noteLocked(line);
}

void dashboard::fail(const std::string& message) {
  const std::lock_guard<std::mutex> lock(mu);
  ++status_.Errors;
  status_.LastError = message;
}

}  // namespace forgeloom
