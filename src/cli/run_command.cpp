#include "cli/run_command.h"

#include <thread>

#include "base/duration.h"
#include "base/utf8.h"
#include "chain/fill_order.h"
#include "chain/orders.h"
#include "chain/runner.h"
#include "chain/tx_retry.h"
#include "cli/run_options.h"
#include "platform/console.h"

namespace forgeloom {
namespace {

void say(const std::string& line) {
  platform::writeStdout(line + "\n");
}

// The headless loop's reactions at the report points of the order cycle.
class ConsoleReports final : public OrderCycleReports {
 public:
  void beforeCommit(const jsonOrder& order) override {
    say("\u2192 committing to order " + order.Id + " (bounty " + order.BountyAmount +
        order.BountyDenom + ")");
  }
  void commitFailed(const jsonOrder&, const Error& error) override {
    say("commit failed: " + error.message);
  }
  void committed(const jsonOrder&) override {
    // The energy start marks are taken here.
  }
  void submitFailed(const jsonOrder&, const Error& error) override {
    say("submit failed: " + error.message);
  }
  void submitted(const jsonOrder& order, const std::string& digest) override {
    say("\u2713 submitted result " + digest.substr(0, 8) + "\u2026 for order " + order.Id);
  }
};

class HeadlessWorker {
 public:
  explicit HeadlessWorker(RunOptions options)
      : options_(std::move(options)),
        run_(newTxRetryRunner(newRunner({options_.home, options_.node, options_.chainId}), {})),
        cycle_{options_.worker, options_.stake, options_.fees} {}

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
    for (const jsonOrder& order : parsed.listing->Orders) {
      if (isOpenZK(order)) fillOrder(order, run_, cycle_, reports_);
    }
    // With energy recording on, the settlement sweep over the whole listing follows here.
  }

  const RunOptions options_;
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
