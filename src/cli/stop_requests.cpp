#include "cli/stop_requests.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/duration.h"
#include "cli/console_lines.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "worker/work_loop.h"

namespace forgeloom {
namespace {

// Never destroyed: a request may come while the process ends.
struct StopState {
  std::mutex mu;
  std::condition_variable requested;
  bool takenOver = false;
  bool anyBefore = false;          // a request came already
  std::optional<int> firstSignal;  // the request handed to waitForStopRequest
  std::function<void(int)> end;    // set before any request can come
};

StopState& state() {
  static auto* const s = new StopState;
  return *s;
}

// Lines not yet written when the process ends get this long: a reader that takes them gets them
// all, one that stopped reading does not hold the end.
constexpr std::chrono::seconds kLastLinesBound{1};

}  // namespace

void handleTerminationRequests() {
  platform::onTerminationRequest([](const platform::TerminationRequest& request) {
    // From the first request on, a console nobody reads holds neither the work in flight nor
    // the end of the process.
    stopWaitingForTheConsole();
    StopState& s = state();
    bool handOver = false;
    {
      const std::lock_guard<std::mutex> lock(s.mu);
      handOver = s.takenOver && !s.anyBefore && !request.urgent;
      s.anyBefore = true;
      if (handOver) s.firstSignal = request.signalNumber;
    }
    if (!handOver) stopNow(request.signalNumber);
    s.requested.notify_all();
  });
}

void takeOverFirstStopRequest() {
  const std::lock_guard<std::mutex> lock(state().mu);
  state().takenOver = true;
}

int waitForStopRequest() {
  StopState& s = state();
  std::unique_lock<std::mutex> lock(s.mu);
  s.requested.wait(lock, [&] { return s.firstSignal.has_value(); });
  return *s.firstSignal;
}

void onProcessEnd(std::function<void(int signalNumber)> end) {
  const std::lock_guard<std::mutex> lock(state().mu);
  state().end = std::move(end);
}

void stopNow(int signalNumber) {
  // The first to end the process says with which signal: a second request that ends it at once
  // and the graceful end it cut short (its work failed when the chain programs were killed) may
  // both get here; the later one waits for the end the first has begun.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  stopWaitingForTheConsole();
  // A run killed here fails; its loop's line about that would be no news.
  closeConsoleLines();
  platform::killRunningChildren();
  (void)flushConsoleLines(kLastLinesBound);
  std::function<void(int)> end;
  {
    const std::lock_guard<std::mutex> lock(state().mu);
    end = state().end;
  }
  if (end) end(signalNumber);
  platform::exitForSignal(signalNumber);
}

void finishAndExit(WorkLoop& loop, int signalNumber) {
  stopWaitingForTheConsole();
  // No start from now on: the process ends once the work in flight has finished.
  loop.shutDown();
  // Said only when the work in flight takes a while; most stops end the process at once.
  if (!loop.finishWork(std::chrono::seconds(1))) {
    sayLine("stopping: the order in flight finishes first (at most " +
            formatDuration(kGracefulStopBound) + "); stop again to end at once");
    loop.finishWork();
  }
  stopNow(signalNumber);
}

}  // namespace forgeloom
