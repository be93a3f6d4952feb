// The dashboard's background work loop: the same order cycle, stamping and sweep as the headless
// loop, reported into the status counters and the activity feed.
#include <algorithm>
#include <thread>

#include "base/quote.h"
#include "base/rfc3339.h"
#include "chain/fill_order.h"
#include "chain/order_listing.h"
#include "chain/orders.h"
#include "chain/tx_retry.h"
#include "dashboard/dashboard.h"
#include "energy/stamp_energy.h"
#include "energy/state_lock.h"

namespace forgeloom {

namespace {

constexpr const char* kUnsaved = "energy: state not saved: ";

constexpr const char* kNotStarted = "loop not started: ";

constexpr const char* kNotConfigured =
    "worker/home not configured (start via `forgeloom serve -home \u2026 -worker \u2026`)";

std::string now() {
  return formatRfc3339Utc(std::chrono::system_clock::now());
}

}  // namespace

struct dashboard::passSnapshot {
  Settings settings;
  std::string home;
  std::string worker;
  energyRecorder* energy = nullptr;
};

void sleepOrStop(const StopSignal& stop, std::chrono::nanoseconds d) {
  (void)stop.waitFor(d);
}

std::chrono::seconds pollPause(std::int64_t pollSeconds) {
  constexpr std::int64_t kShortest = 1;
  constexpr std::int64_t kLongest = 365LL * 24 * 60 * 60;
  return std::chrono::seconds(std::clamp(pollSeconds, kShortest, kLongest));
}

// The one pass turn, held for the whole of a task's pass. It is waited for until it is free or
// the task's own stop is given; a task stopped before its turn came gets none and runs no pass.
class dashboard::passTurn {
 public:
  passTurn(dashboard& d, const StopSignal& stop) : d_(d) {
    std::unique_lock<std::mutex> lock(d_.passMu_);
    d_.passTurn_.wait(lock, [&] { return stop.given() || !d_.passRunning_; });
    if (stop.given()) return;
    d_.passRunning_ = true;
    taken_ = true;
  }
  ~passTurn() {
    if (!taken_) return;
    {
      const std::lock_guard<std::mutex> lock(d_.passMu_);
      d_.passRunning_ = false;
    }
    d_.passTurn_.notify_all();
  }
  passTurn(const passTurn&) = delete;
  passTurn& operator=(const passTurn&) = delete;

  bool taken() const { return taken_; }

 private:
  dashboard& d_;
  bool taken_ = false;
};

dashboard::~dashboard() {
  stopLoop();
  std::unique_lock<std::mutex> lock(wgMu_);
  wgDone_.wait(lock, [this] { return loopWG_ == 0; });
}

MaybeError dashboard::startLoop() {
  MaybeError refused;
  std::optional<std::string> storeLine;  // told once, when the store is opened
  {
    const std::lock_guard<std::mutex> lock(mu);
    if (status.Running) return std::nullopt;
    if (!energyRec && !status.Worker.empty()) {
      energyStateLock taken = lockEnergyState(".");
      if (taken.error) {
        refused = makeError(kNotStarted + taken.error->message);
        status.LastError = refused->message;
      } else {
        stateLock_ = std::move(taken.lock);
        energyRec = newEnergyRecorder(".", status.Worker);
        storeLine = stateLoadLine(energyRec->loadResult());
      }
    }
    if (!refused) launchLocked();
  }
  // note takes mu itself
  if (refused) note(refused->message);
  if (storeLine) note(*storeLine);
  return refused;
}

void dashboard::launchLocked() {
  auto stop = std::make_shared<StopSignal>();
  loopStop_ = stop;
  status.Running = true;
  status.LastError.clear();
  {
    const std::lock_guard<std::mutex> wg(wgMu_);
    ++loopWG_;
  }
  std::thread([this, stop] {
    runLoop(stop);
    const std::lock_guard<std::mutex> wg(wgMu_);
    --loopWG_;
    wgDone_.notify_all();
  }).detach();
}

void dashboard::stopLoop() {
  const std::lock_guard<std::mutex> lock(mu);
  if (!status.Running) return;
  loopStop_->give();
  loopStop_.reset();
  status.Running = false;
  // A task that waits for its pass turn wakes to see its stop given.
  { const std::lock_guard<std::mutex> turn(passMu_); }
  passTurn_.notify_all();
}

void dashboard::runLoop(std::shared_ptr<StopSignal> stop) {
  for (;;) {
    passSnapshot snap;
    {
      // A stop given during the pass lets it run to its end; one given before the turn came
      // ends the task here.
      const passTurn turn(*this, *stop);
      if (!turn.taken()) return;
      {
        const std::lock_guard<std::mutex> lock(mu);
        snap.settings = settings;
        snap.home = status.Home;
        snap.worker = status.Worker;
        snap.energy = energyRec.get();
      }
      if (snap.home.empty() || snap.worker.empty()) {
        fail(kNotConfigured, false);
      } else {
        pass(snap, stop);
      }
    }
    sleepOrStop(*stop, pollPause(snap.settings.PollSeconds));
  }
}

void dashboard::fail(const std::string& message, bool setPoll) {
  const std::lock_guard<std::mutex> lock(mu);
  ++status.Errors;
  status.LastError = message;
  if (setPoll) status.LastPoll = now();
}

namespace {

// The loop's reactions at the report points of the order cycle: counters under the dashboard's
// lock, feed lines, and the energy stamp after a submit.
class DashboardReports final : public OrderCycleReports {
 public:
  DashboardReports(dashboard& d, const runnerFunc& run, energyRecorder* energy)
      : d_(d), run_(run), energy_(energy) {}

  void beforeCommit(const jsonOrder& order) override {
    bump(d_.status.OrdersSeen);
    d_.note("committing order " + order.Id + " (bounty " + order.BountyAmount + order.BountyDenom +
            ")");
  }
  void commitFailed(const jsonOrder&, const Error& error) override {
    failed("commit: " + error.message);
  }
  void committed(const jsonOrder&) override {
    bump(d_.status.Committed);
    marks_ = takeCommitMarks();
  }
  void submitFailed(const jsonOrder&, const Error& error) override {
    failed("submit: " + error.message);
  }
  void submitted(const jsonOrder& order, const std::string& digest) override {
    bump(d_.status.Submitted);
    d_.note("submitted result " + digest.substr(0, 8) + "\u2026 for order " + order.Id);
    if (energy_ != nullptr) stamp(order);
  }

 private:
  void bump(std::int64_t& counter) {
    const std::lock_guard<std::mutex> lock(d_.mu);
    ++counter;
  }
  void failed(const std::string& message) {
    const std::lock_guard<std::mutex> lock(d_.mu);
    ++d_.status.Errors;
    d_.status.LastError = message;
  }
  void stamp(const jsonOrder& order) {
    const stampOutcome outcome = stampEnergy(*energy_, run_, order.Id, marks_);
    switch (outcome.kind) {
      case stampOutcome::Kind::badId:
        d_.note("energy: bad order id " + quoteGo(order.Id) + "; not stamped");
        break;
      case stampOutcome::Kind::noAddress:
        d_.note("energy: cannot resolve worker address; order " + order.Id + " not stamped");
        break;
      case stampOutcome::Kind::pending:
        d_.note("\u23f3 energy pending for order " + order.Id);
        if (outcome.persistError) d_.note(kUnsaved + outcome.persistError->message);
        break;
    }
  }

  dashboard& d_;
  const runnerFunc& run_;
  energyRecorder* const energy_;
  commitMarks marks_;
};

bool passesFilter(const jsonOrder& order, const std::string& jobFilter) {
  return isOpenZK(order) && (jobFilter.empty() || order.JobType == jobFilter);
}

}  // namespace

void dashboard::pass(const passSnapshot& snap, const std::shared_ptr<StopSignal>& stop) {
  // A stop cuts a code-32 retry pause short; the pass then finishes with what it has.
  TxRetryOptions retry;
  retry.pause = txRetryPause;
  const runnerFunc run = newTxRetryRunner(
      makeRunner({snap.home, snap.settings.Node, snap.settings.ChainID}),
      [stop](std::chrono::milliseconds d) { return !stop->waitFor(d); }, retry);

  const orderListing listed = listOrders(run);
  if (listed.failure == orderListing::Failure::poll) return fail("poll: " + listed.message, true);
  if (listed.failure == orderListing::Failure::parse) {
    return fail("parse: " + listed.message, false);
  }
  {
    const std::lock_guard<std::mutex> lock(mu);
    status.LastPoll = now();
    status.LastError.clear();
  }

  const std::vector<jsonOrder>& orders = listed.listing->Orders;
  const OrderCycleSettings cycle{snap.worker, snap.settings.Stake, snap.settings.Fees};
  DashboardReports reports(*this, run, snap.energy);
  for (const jsonOrder& order : orders) {
    if (passesFilter(order, snap.settings.JobFilter)) fillOrder(order, run, cycle, reports);
  }
  if (snap.energy == nullptr) return;

  const sweepResult settled = snap.energy->sweepPending(orders, run, snap.settings.Fees);
  if (settled.recorded > 0 || settled.failed > 0) {
    note("energy sweep: " + std::to_string(settled.recorded) + " recorded, " +
         std::to_string(settled.failed) + " failed");
  }
  if (settled.persistError) note(kUnsaved + settled.persistError->message);
  const energyCounters counters = snap.energy->countersSnapshot();
  const int pending = snap.energy->pendingCount();
  const std::lock_guard<std::mutex> lock(mu);
  status.EnergyRecorded = counters.recorded;
  status.EnergyFailed = counters.failed;
  status.EnergyLastError = counters.lastErr;
  status.EnergyPending = pending;
}

}  // namespace forgeloom
