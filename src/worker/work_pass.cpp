#include "worker/work_pass.h"

#include <algorithm>
#include <utility>

#include "chain/order_listing.h"
#include "energy/sweep.h"

namespace forgeloom {
namespace {

bool passesFilter(const jsonOrder& order, const std::string& jobFilter) {
  return isOpenZK(order) && (jobFilter.empty() || order.JobType == jobFilter);
}

// The order cycle's report points as events, and the energy stamp after a submit.
class CycleEvents final : public OrderCycleReports {
 public:
  CycleEvents(const runnerFunc& run, energyRecorder* energy, const PassEventSink& tell)
      : run_(run), energy_(energy), tell_(tell) {}

  void beforeCommit(const jsonOrder& order) override { tell_(Committing{order}); }
  // The energy interval of a submit whose commit was seen in an earlier pass starts here.
  void takeMarks() { marks_ = takeCommitMarks(); }
  void commitFailed(const jsonOrder& order, const Error& error) override {
    tell_(CommitFailed{order, error});
  }
  void committed(const jsonOrder& order, const Unconfirmed& unconfirmed) override {
    // Taken for every committed order, whatever the energy switch says.
    marks_ = takeCommitMarks();
    tell_(Committed{order, unconfirmed});
  }
  void submitFailed(const jsonOrder& order, const Error& error) override {
    tell_(SubmitFailed{order, error});
  }
  void submitted(const jsonOrder& order, const std::string& digest, const Unconfirmed& unconfirmed,
                 const std::optional<RunEndMarks>& ended) override {
    tell_(Submitted{order, digest, unconfirmed});
    if (energy_ == nullptr || unconfirmed) return;
    const StampOutcome outcome = stampEnergy(*energy_, run_, order.Id, marks_, ended);
    tell_(Stamped{order, outcome});
  }

 private:
  const runnerFunc& run_;
  energyRecorder* const energy_;
  const PassEventSink& tell_;
  CommitMarks marks_;
};

// An order's cycle or the sweep, in flight for as long as it lives.
class WorkInFlight {
 public:
  explicit WorkInFlight(PassControl& control) : control_(control), begun_(control.beginWork()) {}
  ~WorkInFlight() {
    if (begun_) control_.endWork();
  }
  WorkInFlight(const WorkInFlight&) = delete;
  WorkInFlight& operator=(const WorkInFlight&) = delete;
  explicit operator bool() const { return begun_; }

 private:
  PassControl& control_;
  const bool begun_;
};

// Leaves the listing's orders in the loop's listing memory when the pass ends.
class ListingHandBack {
 public:
  ListingHandBack(OrderListing& listed, std::vector<jsonOrder>* memory)
      : listed_(listed), memory_(memory) {}
  ~ListingHandBack() {
    if (memory_ != nullptr && listed_.listing) *memory_ = std::move(listed_.listing->Orders);
  }
  ListingHandBack(const ListingHandBack&) = delete;
  ListingHandBack& operator=(const ListingHandBack&) = delete;

 private:
  OrderListing& listed_;
  std::vector<jsonOrder>* const memory_;
};

// Whether the ledger keeps a submit of the order (the pipelined mode sends it behind its commit).
bool keepsSubmitOf(const TxLedger& ledger, const std::string& orderId) {
  const std::vector<KeptTx> kept = ledger.kept();
  return std::any_of(kept.begin(), kept.end(), [&](const KeptTx& tx) {
    return tx.orderId == orderId && tx.operation == "work submit-result";
  });
}

// One kept transaction the chain has decided, as the outcome of its step.
void settleKept(const KeptTx& tx, const KeptAnswer& answer, const jsonOrder& order,
                const runnerFunc& run, const PassSettings& settings, CycleEvents& cycle,
                const TxLedger& ledger) {
  const bool took = answer.kind == KeptAnswer::Kind::tookInBlock;
  const Error failure = answer.failure.error.value_or(Error{});
  if (tx.operation == "work commit-work") {
    if (!took) return cycle.commitFailed(order, failure);
    cycle.committed(order, std::nullopt);
    // The digest is formed from the order's spec hash: an order the listing no longer shows
    // cannot be submitted. A submit already sent is asked about on its own.
    if (!order.SpecHash.empty() && !keepsSubmitOf(ledger, order.Id)) {
      submitOrder(order, run, settings.cycle, cycle);
    }
  } else if (tx.operation == "work submit-result") {
    if (!took) return cycle.submitFailed(order, failure);
    cycle.takeMarks();
    cycle.submitted(order, tx.value, std::nullopt, std::nullopt);
  }
  // A record needs nothing more: its entry stays pending, and the next attempt's answer
  // ("already recorded" when it took) settles it.
}

// Asks about each transaction earlier passes left unconfirmed; false when a stop ended it.
bool resolveKept(TxLedger& ledger, const std::vector<jsonOrder>& orders, const runnerFunc& run,
                 const PassSettings& settings, CycleEvents& cycle, const PassEventSink& tell,
                 PassControl& control) {
  std::vector<KeptTx> kept = ledger.kept();
  if (kept.size() > kKeptAsksPerPass) kept.resize(kKeptAsksPerPass);
  for (const KeptTx& tx : kept) {
    const WorkInFlight inFlight(control);
    if (!inFlight) return false;
    const KeptAnswer answer = askAgain(run, ledger, tx, kKeptAskLimit);
    if (answer.kind == KeptAnswer::Kind::stillOpen) {
      ledger.askLast(tx.hash);
      continue;
    }
    tell(TxResolved{tx, answer});
    const auto listed = std::find_if(orders.begin(), orders.end(),
                                     [&](const jsonOrder& o) { return o.Id == tx.orderId; });
    jsonOrder order;
    if (listed != orders.end()) {
      order = *listed;
    } else {
      order.Id = tx.orderId;
    }
    settleKept(tx, answer, order, run, settings, cycle, ledger);
  }
  return true;
}

}  // namespace

void workPass(const runnerFunc& run, const PassSettings& settings, energyRecorder* energy,
              const PassEventSink& tell, PassControl& control,
              std::vector<jsonOrder>* listingMemory, TxLedger* ledger,
              const PipelineRunners* pipeline) {
  ListingWalk walk;
  walk.stopping = [&control] { return control.stopping(); };
  walk.memory = listingMemory;
  OrderListing listed = listOrders(run, walk);
  const ListingHandBack handBack(listed, listingMemory);
  switch (listed.failure) {
    case OrderListing::Failure::poll:
      return tell(ListingFailed{listed.message});
    case OrderListing::Failure::parse:
      return tell(ListingUnreadable{listed.message, listed.raw});
    case OrderListing::Failure::stopped:
      return tell(PassStopped{});
    case OrderListing::Failure::none:
      break;
  }
  tell(Listed{});

  const std::vector<jsonOrder>& orders = listed.listing->Orders;
  CycleEvents cycle(run, energy, tell);
  if (ledger != nullptr && !resolveKept(*ledger, orders, run, settings, cycle, tell, control)) {
    return tell(PassStopped{});
  }
  if (pipeline != nullptr) {
    std::vector<const jsonOrder*> eligible;
    for (const jsonOrder& order : orders) {
      if (passesFilter(order, settings.jobFilter)) eligible.push_back(&order);
    }
    // The orders sent are in flight together, until the last one is told.
    const WorkInFlight inFlight(control);
    if (!inFlight) return tell(PassStopped{});
    if (!workOrdersPipelined(eligible, *pipeline, run, settings.cycle, energy, tell,
                             [&control] { return control.stopping(); })) {
      return tell(PassStopped{});
    }
  } else {
    for (const jsonOrder& order : orders) {
      if (!passesFilter(order, settings.jobFilter)) continue;
      const WorkInFlight inFlight(control);
      if (!inFlight) return tell(PassStopped{});
      fillOrder(order, run, settings.cycle, cycle);
    }
  }
  if (energy == nullptr) return;

  // Settled against the whole listing, eligible orders or not. Entries a stop leaves pending
  // wait in the state file for the next start.
  const WorkInFlight inFlight(control);
  if (!inFlight) return tell(PassStopped{});
  const SweepResult settled = sweepPending(*energy, orders, run, settings.cycle.fees);
  tell(Swept{settled});
}

}  // namespace forgeloom
