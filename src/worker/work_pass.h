#pragma once
// One work pass, the same for the headless loop and the dashboard's: list the orders (every
// page), run the order cycle for each open zero-knowledge-proof order the job filter lets
// through, stamp the energy of each submitted order, sweep the pending entries against the whole
// listing, and tell every step as a typed event. The loops differ only in what they make of the
// events.

#include <string>

#include "chain/fill_order.h"
#include "chain/runner.h"
#include "energy/energy_recorder.h"
#include "worker/pass_events.h"

namespace forgeloom {

// A snapshot of the settings one pass works with.
struct PassSettings {
  OrderCycleSettings cycle;  // the key name, stake and fees of the transactions
  std::string jobFilter;     // empty: every job type
};

// `run` runs the chain program (with the code-32 retry layer over it); `energy` is the store, or
// null when energy recording is off: no stamp and no sweep then.
void workPass(const runnerFunc& run, const PassSettings& settings, energyRecorder* energy,
              const PassEventSink& tell);

}  // namespace forgeloom
