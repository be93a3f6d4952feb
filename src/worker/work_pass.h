#pragma once
// One work pass, the same for the headless loop and the dashboard's: list the orders (every
// page), run the order cycle for each open zero-knowledge-proof order the job filter lets
// through, stamp the energy of each submitted order, sweep the pending entries against the whole
// listing, and tell every step as a typed event. The loops differ only in what they make of the
// events.
//
// A stop is looked at between the steps, never inside one: the listing ends between its pages,
// no order's cycle and no sweep starts once a stop was given, and a cycle or sweep that runs is
// left to finish (its runs and pauses are the loop's to bound).

#include <chrono>
#include <string>
#include <vector>

#include "chain/fill_order.h"
#include "chain/runner.h"
#include "chain/tx_ledger.h"
#include "energy/energy_recorder.h"
#include "worker/pass_events.h"

namespace forgeloom {

// A snapshot of the settings one pass works with.
struct PassSettings {
  OrderCycleSettings cycle;  // the key name, stake and fees of the transactions
  std::string jobFilter;     // empty: every job type
};

// What a pass asks of its loop about stopping.
class PassControl {
 public:
  virtual ~PassControl() = default;
  // A stop was given: asked between the listing's pages.
  virtual bool stopping() const = 0;
  // Before an order's cycle or the sweep: false when a stop was given, and nothing starts. On
  // true the work counts as in flight until endWork.
  virtual bool beginWork() = 0;
  virtual void endWork() = 0;
};

// A pass that is never stopped.
class NoStop final : public PassControl {
 public:
  bool stopping() const override { return false; }
  bool beginWork() override { return true; }
  void endWork() override {}
};

// `run` runs the chain program (with the loop's layers over it); `energy` is the store, or null
// when energy recording is off: no stamp and no sweep then. `listingMemory`, when given, holds
// the orders of the listing the pass before read: this pass reads its listing into their memory
// and leaves its own there when it ends. `ledger`, when given, holds the transactions earlier
// passes left unconfirmed: after the listing, each is asked about once (kKeptAskLimit) and what
// the chain decided counts as the step's outcome (a commit that took goes on with its submit).
void workPass(const runnerFunc& run, const PassSettings& settings, energyRecorder* energy,
              const PassEventSink& tell, PassControl& control,
              std::vector<jsonOrder>* listingMemory = nullptr, TxLedger* ledger = nullptr);

// How long one question about a kept transaction may take.
inline constexpr std::chrono::seconds kKeptAskLimit{10};

}  // namespace forgeloom
