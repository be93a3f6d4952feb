#include "metrics/observed_runner.h"

#include <utility>

namespace forgeloom {

ChainRunOutcome outcomeOf(const RunOutput& run) {
  if (!run.error) return ChainRunOutcome::ok;
  if (!run.started) return ChainRunOutcome::notStarted;
  if (run.rejectedCode) return ChainRunOutcome::rejected;
  return ChainRunOutcome::error;
}

runnerFunc newObservedRunner(runnerFunc inner, std::shared_ptr<MetricsRegistry> registry,
                             SteadyNow now) {
  return [inner = std::move(inner), registry = std::move(registry),
          now = std::move(now)](const std::vector<std::string>& gargs) {
    const auto started = now();
    RunOutput result = inner(gargs);
    registry->observeChainRun(gargs, outcomeOf(result), now() - started);
    return result;
  };
}

}  // namespace forgeloom
