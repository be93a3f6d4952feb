#include "cli/run_command.h"

#include <memory>
#include <thread>

#include "base/duration.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "chain/fill_order.h"
#include "chain/orders.h"
#include "chain/runner.h"
#include "chain/tx_retry.h"
#include "cli/run_options.h"
#include "energy/energy_recorder.h"
#include "energy/stamp_energy.h"
#include "platform/console.h"

namespace forgeloom {
namespace {

void say(const std::string& line) { platform::writeStdout(line + "\n"); }

void reportStamp(const jsonOrder& order, const stampOutcome& outcome) {
  switch (outcome.kind) {
    case stampOutcome::Kind::badId:
      say("energy: bad order id " + quoteGo(order.Id) + "; not stamped");
      break;
    case stampOutcome::Kind::noAddress:
      say("energy: cannot resolve worker address; order " + order.Id + " not stamped");
      break;
    case stampOutcome::Kind::pending:
      say("\u23f3 energy pending for order " + order.Id + " (" + outcome.sampleJSON + " sample)");
      break;
  }
}

// The headless loop's reactions at the report points of the order cycle.
class ConsoleReports final : public OrderCycleReports {
 public:
  ConsoleReports(bool energy, energyRecorder& store, const runnerFunc& run)
      : energy_(energy), store_(store), run_(run) {}

  void beforeCommit(const jsonOrder& order) override {
    say("\u2192 committing to order " + order.Id + " (bounty " + order.BountyAmount +
        order.BountyDenom + ")");
  }
  void commitFailed(const jsonOrder&, const Error& error) override {
    say("commit failed: " + error.message);
  }
  void committed(const jsonOrder&) override {
    // Taken for every committed order, whatever the energy switch says.
    marks_ = takeCommitMarks();
  }
  void submitFailed(const jsonOrder&, const Error& error) override {
    say("submit failed: " + error.message);
  }
  void submitted(const jsonOrder& order, const std::string& digest) override {
    say("\u2713 submitted result " + digest.substr(0, 8) + "\u2026 for order " + order.Id);
    if (energy_) reportStamp(order, stampEnergy(store_, run_, order.Id, marks_));
  }

 private:
  const bool energy_;
  energyRecorder& store_;
  const runnerFunc& run_;
  commitMarks marks_;
};

class HeadlessWorker {
 public:
  explicit HeadlessWorker(RunOptions options)
      : options_(std::move(options)),
        // Read whatever the energy switch says; with it off the store is never written.
        store_(newEnergyRecorder(".", options_.worker)),
        run_(newTxRetryRunner(newRunner({options_.home, options_.node, options_.chainId}), {})),
        cycle_{options_.worker, options_.stake, options_.fees},
        reports_(options_.energy, *store_, run_) {}

  [[noreturn]] void loop() {
    say("forgeloom worker: key=" + options_.worker + " cap=" + options_.cap +
        " poll=" + formatDuration(options_.poll));
    for (;;) {
      pass();
      if (options_.poll > std::chrono::nanoseconds::zero()) {
        std::this_thread::sleep_for(options_.poll);
      }
    }
  }

 private:
  void pass() {
    const RunOutput listing = run_({"query", "work", "orders"});
    if (listing.error) {
      say("poll error: " + listing.error->message);
      return;
    }
    const parsedOrders parsed = parseOrders(listing.output);
    if (!parsed.listing) {
      say("parse error: " + parsed.error->message + " (raw: " + truncateRunes(listing.output, 300) +
          ")");
      return;
    }
    const std::vector<jsonOrder>& orders = parsed.listing->Orders;
    for (const jsonOrder& order : orders) {
      if (isOpenZK(order)) fillOrder(order, run_, cycle_, reports_);
    }
    if (options_.energy) sweep(orders);
  }

  // Settles pending entries against the whole listing, eligible orders or not.
  void sweep(const std::vector<jsonOrder>& orders) {
    const sweepResult settled = store_->sweepPending(orders, run_, options_.fees);
    if (settled.recorded > 0 || settled.failed > 0) {
      say("energy sweep: " + std::to_string(settled.recorded) + " recorded, " +
          std::to_string(settled.failed) + " failed");
    }
  }

  const RunOptions options_;
  const std::unique_ptr<energyRecorder> store_;
  const runnerFunc run_;
  const OrderCycleSettings cycle_;
  ConsoleReports reports_;
};

}  // namespace

MaybeError cmdRun(const std::vector<std::string>& args) {
  RunOptions options;
  if (MaybeError error = parseRunOptions(args, options)) return error;
  HeadlessWorker(std::move(options)).loop();
}

}  // namespace forgeloom
