#include "metrics/observed_runner.h"

#include <utility>

namespace forgeloom {

chainRunOutcome outcomeOf(const RunOutput& run) {
  if (!run.error) return chainRunOutcome::ok;
  if (!run.started) return chainRunOutcome::notStarted;
  if (run.rejectedCode) return chainRunOutcome::rejected;
  return chainRunOutcome::error;
}

runnerFunc newObservedRunner(runnerFunc inner, std::shared_ptr<metricsRegistry> registry,
                             steadyNow now) {
  return [inner = std::move(inner), registry = std::move(registry),
          now = std::move(now)](const std::vector<std::string>& gargs) {
    const auto started = now();
    RunOutput result = inner(gargs);
    registry->observeChainRun(gargs, outcomeOf(result), now() - started);
    return result;
  };
}

}  // namespace forgeloom
