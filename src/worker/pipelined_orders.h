#pragma once
// The orders of a pass worked many to a block. The written cycle waits for the commit's block
// before it submits, and for the submit's before the next order: at best one order every two
// blocks. Here the pass thread sends each order's commit and, right after it, its submit, signed
// with the sequences the worker keeps (chain/sequenced_tx), so the chain admits both before any
// block and runs them in that order in one block. The blocks are looked for beside it: a few
// confirmer threads take the orders sent in the order they were sent and wait for each one's two
// transactions in their blocks; only then is anything counted, as the chain answered:
//
//   - the commit took: committed, then the submit's answer (submitted and stamped, or failed);
//   - the commit failed in its block (another worker took the order first): a commit failure,
//     and the submit that went out beside it fails too; both are counted, a LostRace says how
//     many fees the order cost, and nothing more is spent on it.
//
// Each order's events come in the written order (committing, then commit failed or committed,
// ...), one event at a time, from the pass thread (committing, and a commit the chain refused
// at once) or a confirmer; two orders' events may interleave. Chain program runs in flight: the
// pass thread's one broadcast and one run per confirmer, so `runsInFlight` in all.
//
// Energy stamps stay per order: the order's marks are taken when its commit's broadcast came
// back and end when its submit's came back, so they frame that order's own submit run. The duty
// is the process's over that span, other orders' work in flight included.

#include <functional>
#include <memory>
#include <vector>

#include "chain/fill_order.h"
#include "chain/runner.h"
#include "chain/tx_confirm.h"
#include "chain/tx_ledger.h"
#include "energy/energy_recorder.h"
#include "worker/pass_events.h"

namespace forgeloom {

// The roads a pipelined pass takes to the chain beside the written stack.
struct PipelineRunners {
  runnerFunc broadcast;    // a "tx" run signed with the kept sequences; no wait for its block
  BlockConfirmer confirm;  // the wait for a broadcast's block
  // A transaction whose block was not seen may have left the mempool: the kept sequence may be
  // wrong.
  std::function<void()> sequencesUnsure;
  // Numbers each admitted transaction, hears of each seen in a block, and keeps each whose block
  // was not seen, for later passes to ask about; may be null.
  std::shared_ptr<TxLedger> ledger;
  int runsInFlight = 3;  // chain program runs at once: one broadcast, the rest confirmers
};

// Works `orders` (all eligible) as above; `run` is the pass's written stack (the stamps' address
// lookup). Returns false when `stopping` said stop before every order was sent: the orders sent
// are still confirmed and told. Returns once every order sent is told.
bool workOrdersPipelined(const std::vector<const jsonOrder*>& orders,
                         const PipelineRunners& pipeline, const runnerFunc& run,
                         const OrderCycleSettings& settings, energyRecorder* energy,
                         const PassEventSink& tell, const std::function<bool()>& stopping);

}  // namespace forgeloom
