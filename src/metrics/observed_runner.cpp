#include "metrics/observed_runner.h"

#include <utility>

#include "chain/tx_answer.h"

namespace forgeloom {

namespace {

ChainRunOutcome txQueryOutcome(const RunOutput& run, const std::string& hash) {
  const TxAnswer answer = readTxAnswer(run, hash);
  switch (answer.kind) {
    case TxAnswer::Kind::included:
      return answer.reply.Code == 0 ? ChainRunOutcome::ok : ChainRunOutcome::failedInBlock;
    case TxAnswer::Kind::notFound:
      return ChainRunOutcome::notFoundYet;
    case TxAnswer::Kind::indexOff:
      return ChainRunOutcome::error;
    case TxAnswer::Kind::noAnswer:
      break;
  }
  return run.error ? ChainRunOutcome::error : ChainRunOutcome::unconfirmed;
}

}  // namespace

ChainRunOutcome outcomeOf(const std::vector<std::string>& gargs, const RunOutput& run) {
  if (run.started && gargs.size() >= 3 && gargs[0] == "query" && gargs[1] == "tx") {
    return txQueryOutcome(run, gargs[2]);
  }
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
    registry->observeChainRun(gargs, outcomeOf(gargs, result), now() - started);
    return result;
  };
}

}  // namespace forgeloom
