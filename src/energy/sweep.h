#pragma once
// The settlement sweep: after each worked listing, every pending entry whose order the listing
// shows verified or paid gets its record transaction (settlement.h says what the chain's answer
// means for it), or is given up once its attempts have run out. The chain runs (the worker's
// address, the records) happen here, outside the store's lock; the store applies each outcome
// to its entries and saves it.

#include <string>
#include <vector>

#include "base/argument_value.h"
#include "chain/orders.h"
#include "chain/runner.h"
#include "energy/energy_recorder.h"
#include "energy/settlement.h"

namespace forgeloom {

// Settles what the listing allows. A state that an earlier write failed to save is written
// again, changed or not, and the outcome of that write is the result's persistError.
SweepResult sweepPending(energyRecorder& store, const std::vector<jsonOrder>& orders,
                         const runnerFunc& run, const Checked<Fees>& fees);

// One record transaction for entry p, with the address the sweep resolved (which the worker's
// key, accepted, gave).
RecordOutcome recordOne(const PendingEnergy& p, const runnerFunc& run, const KeyName& workerName,
                        const Fees& fees, const std::string& workerAddr);

}  // namespace forgeloom
