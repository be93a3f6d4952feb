#include "chain/tx_retry.h"

#include <thread>
#include <utility>

namespace forgeloom {
namespace {

bool retriable(const std::vector<std::string>& gargs, const RunOutput& result) {
  return !gargs.empty() && gargs.front() == "tx" && result.rejectedCode &&
         isSequenceMismatch(*result.rejectedCode);
}

bool sleepThread(std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
  return true;
}

}  // namespace

runnerFunc newTxRetryRunner(runnerFunc inner, InterruptibleSleep sleep, TxRetryOptions options) {
  if (!sleep) sleep = sleepThread;
  return [inner = std::move(inner), sleep = std::move(sleep),
          options = std::move(options)](const std::vector<std::string>& gargs) {
    const auto start = options.now();
    RunOutput result = inner(gargs);
    for (int attempt = 1; attempt < options.maxAttempts && retriable(gargs, result); ++attempt) {
      if (options.now() - start + options.pause > options.window) break;
      if (!sleep(options.pause)) break;
      result = inner(gargs);
    }
    return result;
  };
}

}  // namespace forgeloom
