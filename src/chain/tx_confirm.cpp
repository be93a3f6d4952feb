#include "chain/tx_confirm.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <thread>
#include <utility>

#include "base/duration.h"
#include "chain/argument_check.h"
#include "chain/tx_reply.h"
#include "platform/cpu_time.h"

namespace forgeloom {
namespace {

using Clock = std::chrono::steady_clock;

// The start of the error of a transaction that failed in its block.
constexpr char kFailedInBlock[] = "tx failed in block ";

bool sleepThread(std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
  return true;
}

bool containsIgnoringCase(std::string_view text, std::string_view needle) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// What one "query tx HASH" said.
struct Answer {
  enum class Kind { included, pending, indexOff, noReply } kind = Kind::noReply;
  std::int64_t height = 0;
  txResultReply reply;
};

Answer answerOf(const RunOutput& asked, const std::string& hash) {
  if (!asked.started) return {};
  if (!asked.error) {
    const std::optional<txResultReply> reply = decodeTxResult(asked.output);
    if (!reply) return {};
    const std::optional<std::int64_t> height = blockHeightOf(*reply);
    // A reply without a block height above 0 shows a transaction that no block holds yet.
    if (!height) return {Answer::Kind::pending, 0, *reply};
    return {Answer::Kind::included, *height, *reply};
  }
  // The chain program's words on its standard error, which this run's output holds.
  if (containsIgnoringCase(asked.output, "tx (" + hash + ") not found")) {
    return {Answer::Kind::pending, 0, {}};
  }
  if (asked.output.find("transaction indexing is disabled") != std::string::npos) {
    return {Answer::Kind::indexOff, 0, {}};
  }
  return {};
}

RunOutput failedInBlock(const Answer& answer, std::string output) {
  return failedInBlockResult(answer.height, answer.reply, std::move(output));
}

class BlockWait {
 public:
  BlockWait(const runnerFunc& inner, const InterruptibleSleep& sleep,
            const TxConfirmOptions& options, TxIndexNotice& notice)
      : inner_(inner), sleep_(sleep), options_(options), notice_(notice) {}

  RunOutput confirm(RunOutput broadcast, const std::string& hash) const {
    const Clock::time_point start = options_.now();
    for (;;) {
      RunOutput asked = inner_({"query", "tx", hash});
      const Answer answer = answerOf(asked, hash);
      switch (answer.kind) {
        case Answer::Kind::included:
          if (answer.reply.Code == 0) return broadcast;
          return failedInBlock(answer, std::move(asked.output));
        case Answer::Kind::indexOff:
          notice_.indexOff(options_.now());
          return broadcast;
        case Answer::Kind::noReply:
          return broadcast;
        case Answer::Kind::pending:
          break;
      }
      if (options_.now() - start + options_.pause > options_.bound) {
        broadcast.unconfirmed = "no block showed it within " + formatDuration(options_.bound);
        return broadcast;
      }
      if (!sleep_(options_.pause)) {
        broadcast.unconfirmed = "the wait for its block was stopped";
        return broadcast;
      }
    }
  }

 private:
  const runnerFunc& inner_;
  const InterruptibleSleep& sleep_;
  const TxConfirmOptions& options_;
  TxIndexNotice& notice_;
};

}  // namespace

RunOutput failedInBlockResult(std::int64_t height, const txResultReply& inBlock,
                              std::string output) {
  char prefix[96];
  std::snprintf(prefix, sizeof prefix, "%s%" PRId64 ": code %" PRId64 ": ", kFailedInBlock, height,
                inBlock.Code);
  RunOutput failed;
  failed.output = std::move(output);
  failed.error = makeError(prefix + inBlock.RawLog);
  failed.rejectedCode = inBlock.txCode();
  return failed;
}

bool failedInItsBlock(const Error& error) {
  return error.message.starts_with(kFailedInBlock);
}

void TxIndexNotice::indexOff(Clock::time_point at) {
  const std::lock_guard<std::mutex> lock(mu_);
  offAt_ = at;
}

bool TxIndexNotice::quiet(Clock::time_point at, std::chrono::milliseconds quietFor) const {
  const std::lock_guard<std::mutex> lock(mu_);
  return offAt_ && at - *offAt_ < quietFor;
}

BlockConfirmer newBlockConfirmer(runnerFunc inner, InterruptibleSleep sleep,
                                 TxConfirmOptions options, std::shared_ptr<TxIndexNotice> notice) {
  if (!sleep) sleep = sleepThread;
  if (!notice) notice = std::make_shared<TxIndexNotice>();
  return [inner = std::move(inner), sleep = std::move(sleep), options = std::move(options),
          notice = std::move(notice)](RunOutput result) {
    if (result.error) return result;
    if (options.bound <= std::chrono::milliseconds::zero()) return result;
    const std::optional<std::string> hash = admittedTxHash(result.output);
    // The hash is the chain's text: one that would read as a flag is never passed on.
    if (!hash || checkArgument("tx hash", *hash, ArgumentSource::fromChain)) return result;
    if (notice->quiet(options.now(), options.indexOffQuiet)) return result;
    if (!result.broadcastEnded)
      result.broadcastEnded = RunEndMarks{options.now(), platform::cpuTimeNow()};
    return BlockWait(inner, sleep, options, *notice).confirm(std::move(result), *hash);
  };
}

runnerFunc newTxConfirmRunner(runnerFunc inner, InterruptibleSleep sleep, TxConfirmOptions options,
                              std::shared_ptr<TxIndexNotice> notice) {
  BlockConfirmer confirm =
      newBlockConfirmer(inner, std::move(sleep), std::move(options), std::move(notice));
  return [inner = std::move(inner),
          confirm = std::move(confirm)](const std::vector<std::string>& gargs) {
    RunOutput result = inner(gargs);
    if (gargs.empty() || gargs.front() != "tx") return result;
    return confirm(std::move(result));
  };
}

}  // namespace forgeloom
