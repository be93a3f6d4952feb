/*
 * Wraps a runner so that a transaction rejected for its account sequence is run again after a
 * pause, until another result comes, attempts or time run out, or the sleep reports a stop.
 */
#include "chain/tx_retry.h"

#include <thread>
#include <utility>

namespace forgeloom {
namespace {

bool retriable(const ChainCommand& command, const RunOutput& result) {
  return command.isTransaction() && result.rejectedCode && isSequenceMismatch(*result.rejectedCode);
}

bool sleepThread(std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
  return true;
}

}  // namespace

runnerFunc newTxRetryRunner(runnerFunc inner, InterruptibleSleep sleep, TxRetryOptions options) {
  if (!sleep) sleep = sleepThread;
  return [inner = std::move(inner), sleep = std::move(sleep),
          options = std::move(options)](const ChainCommand& command) {
    const auto start = options.now();
    RunOutput result = inner(command);
    for (int attempt = 1; attempt < options.maxAttempts && retriable(command, result); ++attempt) {
      // The coming pause counts too: with the defaults, 14000 ms elapsed still allows another run,
      // anything more does not.
      if (options.now() - start + options.pause > options.window) break;
      if (!sleep(options.pause)) break;
      result = inner(command);
    }
    return result;
  };
}

}  // namespace forgeloom
