/*
 * Times each run of the wrapped runner and sorts its result into one outcome for the registry.
 * Most runs are counted as soon as they return. A broadcast that was admitted is not: its result
 * carries an observation object that holds the label and duration until the block's verdict
 * arrives or the object is dropped.
 */
#include "metrics/observed_runner.h"

#include <utility>

#include "chain/tx_answer.h"
#include "chain/tx_reply.h"

namespace forgeloom {

namespace {

// The parsed answer is weighed before the run's own error, so a run that ended in an error but
// plainly says "not found" counts as notFoundYet. The error decides only when the reply gave no
// answer.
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

// An admitted broadcast, counted once its block is known (or, when it never is, as it was).
class BlockObservation final : public BroadcastObservation {
 public:
  BlockObservation(std::shared_ptr<MetricsRegistry> registry, std::string_view label,
                   std::chrono::nanoseconds duration)
      : registry_(std::move(registry)), label_(label), duration_(duration) {}
  // Dropping the last reference without a verdict still counts the run, as ok because it was
  // admitted. Without this the run would be missing from the histogram.
  ~BlockObservation() override {
    if (!told_) registry_->observeChainRun(label_, ChainRunOutcome::ok, duration_);
  }
  BlockObservation(const BlockObservation&) = delete;
  BlockObservation& operator=(const BlockObservation&) = delete;

  void settled(TxSettlement settlement) override {
    // Only the first settlement counts; the exchange also marks the run as told, so the destructor
    // adds nothing.
    if (std::exchange(told_, true)) return;
    registry_->observeChainRun(label_, outcomeOf(settlement), duration_);
  }

 private:
  static ChainRunOutcome outcomeOf(TxSettlement settlement) {
    switch (settlement) {
      case TxSettlement::tookInBlock:
        return ChainRunOutcome::ok;
      case TxSettlement::failedInBlock:
        return ChainRunOutcome::failedInBlock;
      case TxSettlement::unconfirmed:
        return ChainRunOutcome::unconfirmed;
    }
    return ChainRunOutcome::ok;
  }

  const std::shared_ptr<MetricsRegistry> registry_;
  const std::string_view label_;  // one of the command labels, which live as long as the program
  const std::chrono::nanoseconds duration_;
  bool told_ = false;  // told from one thread: the one that runs the transaction
};

// All three conditions are needed: a query is never held back, and neither is a transaction whose
// run failed or whose output yields no hash, since no block could be matched to it.
bool admittedBroadcast(const ChainCommand& command, const RunOutput& run) {
  return command.isTransaction() && !run.error && admittedTxHash(run.output).has_value();
}

}  // namespace

ChainRunOutcome outcomeOf(const ChainCommand& command, const RunOutput& run) {
  // A query that never started has no reply to read, so it falls through to the general rules and
  // becomes notStarted.
  if (run.started && command.operation() == ChainOperation::queryTx) {
    return txQueryOutcome(run, command.txHash());
  }
  if (!run.error) return ChainRunOutcome::ok;
  // This order matters: a run that did not start is told apart first, then a rejection, and what
  // remains is a plain error.
  if (!run.started) return ChainRunOutcome::notStarted;
  if (run.rejectedCode) return ChainRunOutcome::rejected;
  return ChainRunOutcome::error;
}

runnerFunc newObservedRunner(runnerFunc inner, std::shared_ptr<MetricsRegistry> registry,
                             SteadyNow now) {
  return [inner = std::move(inner), registry = std::move(registry),
          now = std::move(now)](const ChainCommand& command) {
    const auto started = now();
    RunOutput result = inner(command);
    // The duration covers the inner run alone; waiting for a block is not part of it.
    const std::chrono::nanoseconds took = now() - started;
    // An admitted transaction is counted by what its block makes of it (see BroadcastObservation).
    if (admittedBroadcast(command, result)) {
      // The caller's copy of the result now keeps the observation alive, so the run is counted
      // when it is settled or released, and not also below.
      result.observation = std::make_shared<BlockObservation>(registry, command.label(), took);
      return result;
    }
    registry->observeChainRun(command.label(), outcomeOf(command, result), took);
    return result;
  };
}

}  // namespace forgeloom
