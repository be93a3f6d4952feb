#pragma once
// What the metrics count from the loop's events, beside the figures of its status: how listings
// ended, transactions that failed in their block or whose block was not seen, saves of the
// energy state file that failed, when a pass last ran to its end with its listing read, the poll
// pause, and why a loop that does not run stopped. The label values are fixed words: no order
// id and no error text reaches a label.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "metrics/prometheus_text.h"
#include "worker/loop_observer.h"

namespace forgeloom {

// Why a loop that does not run is not running.
enum class LoopStopReason {
  notStarted,    // no start yet
  stopped,       // a stop ended it (the dashboard's Stop, a termination request)
  startRefused,  // the last start could not open the energy store
};

struct LoopEventFigures {
  std::int64_t listingsRead = 0;
  std::int64_t listingsFailed = 0;      // a run of the listing failed
  std::int64_t listingsUnreadable = 0;  // a page could not be decoded
  std::int64_t commitsFailedInBlock = 0;
  std::int64_t submitsFailedInBlock = 0;
  std::int64_t commitsUnconfirmed = 0;
  std::int64_t submitsUnconfirmed = 0;
  std::int64_t recordsUnconfirmed = 0;
  std::int64_t lostRaces = 0;     // orders another worker took after the pipelined pass sent both
  std::int64_t lostRaceFees = 0;  // the fees those orders' transactions paid
  // Stamps and sweeps whose write of the energy state file failed.
  std::int64_t stateSaveFailures = 0;
  // The state file lacks the latest state: a save failed and none has worked since.
  bool stateUnsaved = false;
  // The end of the latest pass that read its listing and was not cut short by a stop.
  std::optional<std::int64_t> lastSuccessfulPassUnixSeconds;
  std::optional<double> pollIntervalSeconds;  // the pause after the latest pass
  LoopStopReason stopReason = LoopStopReason::notStarted;
  // A pass is in progress: its listing, order cycles or sweep (a Stop lets the one in progress
  // finish, so this says when the loop has come to rest).
  bool passInProgress = false;
};

// Counts what it is told. Safe from any thread; its lock is a leaf.
class LoopEventMetrics final : public LoopObserver {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  explicit LoopEventMetrics(WallClock now = std::chrono::system_clock::now);

  void event(const PassEvent& event) override;
  void passBegan() override;
  void passEnded(std::chrono::nanoseconds pause) override;
  void startRefused() override;
  void stopped() override;

  LoopEventFigures figures() const;

 private:
  const WallClock now_;
  mutable std::mutex mu_;
  LoopEventFigures figures_;    // under mu_
  bool listedInPass_ = false;   // under mu_: the pass that runs read its listing
  bool stoppedInPass_ = false;  // under mu_: a stop cut the pass that runs short
};

// The families of the figures; `running` is the loop's own, as its status shows it (the stop
// reason is 1 only while the loop does not run).
void renderLoopEventFigures(PrometheusText& text, const LoopEventFigures& figures, bool running);

}  // namespace forgeloom
