#include "cli/headless_worker.h"

#include "base/duration.h"
#include "base/quote.h"
#include "base/rfc3339.h"
#include "base/text.h"
#include "base/utf8.h"
#include "chain/order_listing.h"
#include "chain/orders.h"
#include "chain/tx_retry.h"

namespace forgeloom {

// The headless loop's reactions at the report points of the order cycle.
class headlessWorker::consoleReports final : public OrderCycleReports {
 public:
  explicit consoleReports(headlessWorker& worker) : worker_(worker) {}

  void beforeCommit(const jsonOrder& order) override {
    worker_.tally([](Status& s) { ++s.OrdersSeen; });
    worker_.say_("\u2192 committing to order " + order.Id + " (bounty " + order.BountyAmount +
                 order.BountyDenom + ")");
  }
  void commitFailed(const jsonOrder&, const Error& error) override {
    worker_.tally([](Status& s) { ++s.Errors; });
    worker_.say_("commit failed: " + error.message);
  }
  void committed(const jsonOrder&) override {
    worker_.tally([](Status& s) { ++s.Committed; });
    // Taken for every committed order, whatever the energy switch says.
    marks_ = takeCommitMarks();
  }
  void submitFailed(const jsonOrder&, const Error& error) override {
    worker_.tally([](Status& s) { ++s.Errors; });
    worker_.say_("submit failed: " + error.message);
  }
  void submitted(const jsonOrder& order, const std::string& digest) override {
    worker_.tally([](Status& s) { ++s.Submitted; });
    worker_.say_("\u2713 submitted result " + digest.substr(0, 8) + "\u2026 for order " + order.Id);
    if (worker_.options_.energy) {
      report(order, stampEnergy(*worker_.store_, worker_.run_, order.Id, marks_));
    }
  }

 private:
  void report(const jsonOrder& order, const stampOutcome& outcome) {
    switch (outcome.kind) {
      case stampOutcome::Kind::badId:
        worker_.say_("energy: bad order id " + quoteGo(order.Id) + "; not stamped");
        break;
      case stampOutcome::Kind::noAddress:
        worker_.say_("energy: cannot resolve worker address; order " + order.Id + " not stamped");
        break;
      case stampOutcome::Kind::pending:
        worker_.say_("\u23f3 energy pending for order " + order.Id + " (" + outcome.sampleJSON +
                     " sample)");
        worker_.reportUnsaved(outcome.persistError);
        break;
    }
  }

  headlessWorker& worker_;
  commitMarks marks_;
};

headlessWorker::headlessWorker(RunOptions options, runnerFunc chain, lineSink say)
    : options_(std::move(options)),
      // Lines carry text from the chain (ids, bounties, raw logs, errors): escaped here, in the
      // one place every line passes, none can forge a second line or drive the terminal.
      say_([say = std::move(say)](const std::string& line) { say(escapeControls(line)); }),
      // Read whatever the energy switch says; with it off the store is never written.
      store_(newEnergyRecorder(".", options_.worker)),
      run_(newTxRetryRunner(std::move(chain), {})),
      cycle_{options_.worker, options_.stake, options_.fees},
      reports_(std::make_unique<consoleReports>(*this)) {
  status_.Running = true;  // from now until the process ends
}

headlessWorker::~headlessWorker() = default;

void headlessWorker::banner() const {
  say_("forgeloom worker: key=" + options_.worker + " cap=" + options_.cap +
       " poll=" + formatDuration(options_.poll));
  // Once per start: the store was opened before the loop, and its file was kept aside.
  if (const std::optional<std::string> line = stateLoadLine(store_->loadResult())) say_(*line);
}

void headlessWorker::pass() {
  const orderListing listed = listOrders(run_);
  if (listed.failure == orderListing::Failure::poll) {
    tally([](Status& s) {
      ++s.Errors;
      s.LastPoll = formatRfc3339Utc(std::chrono::system_clock::now());
    });
    say_("poll error: " + listed.message);
    return;
  }
  if (listed.failure == orderListing::Failure::parse) {
    tally([](Status& s) { ++s.Errors; });
    say_("parse error: " + listed.message + " (raw: " + truncateRunes(listed.raw, 300) + ")");
    return;
  }
  tally([](Status& s) { s.LastPoll = formatRfc3339Utc(std::chrono::system_clock::now()); });
  const std::vector<jsonOrder>& orders = listed.listing->Orders;
  for (const jsonOrder& order : orders) {
    if (isOpenZK(order)) fillOrder(order, run_, cycle_, *reports_);
  }
  if (options_.energy) sweep(orders);
}

// Settles pending entries against the whole listing, eligible orders or not.
void headlessWorker::sweep(const std::vector<jsonOrder>& orders) {
  const sweepResult settled = store_->sweepPending(orders, run_, options_.fees);
  if (settled.recorded > 0 || settled.failed > 0) {
    say_("energy sweep: " + std::to_string(settled.recorded) + " recorded, " +
         std::to_string(settled.failed) + " failed");
  }
  reportUnsaved(settled.persistError);
  const energyCounters counters = store_->countersSnapshot();
  const int pending = store_->pendingCount();
  tally([&](Status& s) {
    s.EnergyRecorded = counters.recorded;
    s.EnergyFailed = counters.failed;
    s.EnergyPending = pending;
  });
}

// The state file could not be written: the operator must hear that what was reported lives in
// memory only, or a restart would lose it unannounced.
void headlessWorker::reportUnsaved(const MaybeError& persistError) const {
  if (persistError) say_("energy: state not saved: " + persistError->message);
}

Status headlessWorker::statusSnapshot() const {
  const std::lock_guard<std::mutex> lock(statusMu_);
  return status_;
}

void headlessWorker::tally(const std::function<void(Status&)>& change) {
  const std::lock_guard<std::mutex> lock(statusMu_);
  change(status_);
}

}  // namespace forgeloom
