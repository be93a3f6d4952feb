#include "cli/stop_requests.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "base/duration.h"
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

}  // namespace

void handleTerminationRequests() {
  platform::onTerminationRequest([](const platform::TerminationRequest& request) {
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
  platform::killRunningChildren();
  std::function<void(int)> end;
  {
    const std::lock_guard<std::mutex> lock(state().mu);
    end = state().end;
  }
  if (end) end(signalNumber);
  platform::exitForSignal(signalNumber);
}

void finishAndExit(WorkLoop& loop, int signalNumber,
                   const std::function<void(const std::string&)>& say) {
  // Said only when the work in flight takes a while; most stops end the process at once.
  if (!loop.finishWork(std::chrono::seconds(1))) {
    say("stopping: the order in flight finishes first (at most " +
        formatDuration(kGracefulStopBound) + "); stop again to end at once");
    loop.finishWork();
  }
  stopNow(signalNumber);
}

}  // namespace forgeloom
