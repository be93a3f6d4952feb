#pragma once
// A runner that counts every run of the chain program in the metrics: its command, how it ended
// and how long it took. Put right over the runner that starts the program, under any retry
// layer, so each run of the program is one observation.

#include <chrono>
#include <functional>
#include <memory>

#include "chain/runner.h"
#include "metrics/registry.h"

namespace forgeloom {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

ChainRunOutcome outcomeOf(const ChainCommand& command, const RunOutput& run);

// Runs `inner` unchanged and hands its result back unchanged; the registry is shared, so the
// runner may outlive whoever made it. `now` is the clock the duration is read from.
runnerFunc newObservedRunner(
    runnerFunc inner, std::shared_ptr<MetricsRegistry> registry,
    SteadyNow now = [] { return std::chrono::steady_clock::now(); });

}  // namespace forgeloom
