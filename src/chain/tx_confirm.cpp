/*
 * Turns the reply of an admitted broadcast into what its block made of it, by asking "query tx"
 * for the reply's hash until an answer decides or the bound runs out. Confirmation filters out
 * results that have nothing to wait for, and BlockWait runs the loop, then tells the observation
 * and the ledger. The notice is shared between waits, so one answer that indexing is off spares
 * later broadcasts the questions for a while. A transaction left unconfirmed goes into the ledger,
 * when there is one and the command is known, and askAgain later puts a single question about it.
 */
#include "chain/tx_confirm.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <thread>
#include <utility>

#include "base/duration.h"
#include "chain/argument_check.h"
#include "chain/tx_answer.h"
#include "chain/tx_reply.h"
#include "platform/cpu_time.h"

namespace forgeloom {
namespace {

using Clock = std::chrono::steady_clock;

// The start of the error of a transaction that failed in its block.
constexpr char kFailedInBlock[] = "tx failed in block ";

// Returns true because nothing can interrupt it; false from a sleep means the wait was stopped.
bool sleepThread(std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
  return true;
}

RunOutput failedInBlock(const TxAnswer& answer, std::string output) {
  return failedInBlockResult(answer.height, answer.reply, std::move(output));
}

// One wait for one broadcast. It holds references and a plain pointer to its caller's parts, so it
// must not outlive the call that builds it.
class BlockWait {
 public:
  BlockWait(const runnerFunc& inner, const InterruptibleSleep& sleep,
            const TxConfirmOptions& options, TxIndexNotice& notice, TxLedger* ledger)
      : inner_(inner), sleep_(sleep), options_(options), notice_(notice), ledger_(ledger) {}

  RunOutput confirm(RunOutput broadcast, const ChainCommand* command,
                    const std::string& hash) const {
    const std::string key = command != nullptr ? command->signingKey() : std::string();
    // Numbered before the wait begins, so the ledger's count follows the broadcasts and not the
    // moments their blocks were seen.
    const std::uint64_t seq = ledger_ != nullptr ? ledger_->admitted(key) : 0;
    const std::shared_ptr<BroadcastObservation> observation = std::move(broadcast.observation);
    broadcast.observation = nullptr;
    RunOutput result = wait(std::move(broadcast), hash);
    // When the index is off, the result has no error, no txHash and no unconfirmed text, so no
    // branch matches and the observation is released untold.
    if (observation) {
      if (result.unconfirmed) {
        observation->settled(TxSettlement::unconfirmed);
      } else if (result.error) {
        observation->settled(TxSettlement::failedInBlock);
      } else if (result.txHash) {
        observation->settled(TxSettlement::tookInBlock);
      }
    }
    if (ledger_ == nullptr) return result;
    if (result.unconfirmed) {
      if (command != nullptr) ledger_->keep(keptTx(hash, *command, seq));
    } else if (result.txHash || result.error) {
      ledger_->seenInBlock(key, seq);  // in a block, whatever its code: the sequence is used
    }
    return result;
  }

 private:
  RunOutput wait(RunOutput broadcast, const std::string& hash) const {
    broadcast.txHash = hash;
    const Clock::time_point start = options_.now();
    // Time left of the bound. It can fall to zero or below after a sleep, and RunTimeLimit then
    // raises the question's limit to 1 ms.
    const auto left = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(options_.bound -
                                                                   (options_.now() - start));
    };
    std::string lastSilence;
    for (;;) {
      RunOutput asked;
      {
        // A question that hangs ends with the wait, not at the runner's own limit.
        const RunTimeLimit limit(left());
        asked = inner_(ChainCommand::queryTx(hash));
      }
      const TxAnswer answer = readTxAnswer(asked, hash);
      switch (answer.kind) {
        case TxAnswer::Kind::included:
          if (answer.reply.Code == 0) return broadcast;
          return failedInBlock(answer, std::move(asked.output));
        case TxAnswer::Kind::indexOff:
          notice_.indexOff(options_.now());
          // Clearing the hash tells confirm that nothing was learned, so the ledger records
          // neither a block nor a kept transaction.
          broadcast.txHash.reset();
          return broadcast;
        case TxAnswer::Kind::notFound:
          // A clear "not found" outdates an earlier silence, so the final text quotes a reason
          // only if the last answer gave none.
          lastSilence.clear();
          break;
        case TxAnswer::Kind::noAnswer:
          lastSilence = answer.reason;
          break;
      }
      // Stops once a full pause no longer fits. With a bound of 30 s and a pause of 2 s, 1.5 s
      // left ends the wait now, while exactly 2 s left allows one more sleep and question.
      if (left() < options_.pause) {
        broadcast.unconfirmed = "no block showed it within " + formatDuration(options_.bound);
        if (!lastSilence.empty()) *broadcast.unconfirmed += " (last answer: " + lastSilence + ")";
        return broadcast;
      }
      if (!sleep_(options_.pause)) {
        broadcast.unconfirmed = "the wait for its block was stopped";
        return broadcast;
      }
    }
  }

  const runnerFunc& inner_;
  const InterruptibleSleep& sleep_;
  const TxConfirmOptions& options_;
  TxIndexNotice& notice_;
  TxLedger* ledger_;
};

}  // namespace

// Height 120 and code 5 give "tx failed in block 120: code 5: " followed by the raw log. The
// prefix needs at most 68 characters even with the longest 64-bit numbers, so it fits the buffer.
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

// Recognises the failure by its opening text alone, so wrapping the message with words in front
// makes this return false.
bool failedInItsBlock(const Error& error) {
  return error.message.starts_with(kFailedInBlock);
}

void TxIndexNotice::indexOff(Clock::time_point at) {
  const std::lock_guard<std::mutex> lock(mu_);
  offAt_ = at;
}

// False until indexOff was called once, and false again as soon as quietFor has fully passed.
bool TxIndexNotice::quiet(Clock::time_point at, std::chrono::milliseconds quietFor) const {
  const std::lock_guard<std::mutex> lock(mu_);
  return offAt_ && at - *offAt_ < quietFor;
}

namespace {

// The confirmation's parts, shared by the runner and the wait on its own.
struct Confirmation {
  runnerFunc inner;
  InterruptibleSleep sleep;
  TxConfirmOptions options;
  std::shared_ptr<TxIndexNotice> notice;
  std::shared_ptr<TxLedger> ledger;  // may be null

  // Each early return hands the broadcast back unchanged, without a txHash set here and with its
  // observation still attached. A bound of zero or less turns confirmation off.
  RunOutput operator()(RunOutput result, const ChainCommand* command) const {
    if (result.error) return result;
    if (options.bound <= std::chrono::milliseconds::zero()) return result;
    const std::optional<std::string> hash = admittedTxHash(result.output);
    // The hash is the chain's text: one that would read as a flag is never passed on.
    if (!hash || checkArgument("tx hash", *hash, ArgumentSource::fromChain)) return result;
    if (notice->quiet(options.now(), options.indexOffQuiet)) return result;
    // A mark set by an inner layer is kept, since it lies closer to the broadcast's real end.
    if (!result.broadcastEnded)
      result.broadcastEnded = RunEndMarks{options.now(), platform::cpuTimeNow()};
    return BlockWait(inner, sleep, options, *notice, ledger.get())
        .confirm(std::move(result), command, *hash);
  }
};

Confirmation confirmation(runnerFunc inner, InterruptibleSleep sleep, TxConfirmOptions options,
                          std::shared_ptr<TxIndexNotice> notice, std::shared_ptr<TxLedger> ledger) {
  if (!sleep) sleep = sleepThread;
  // Made once per confirmer and shared by its copies, so the quiet time still holds from one call
  // to the next.
  if (!notice) notice = std::make_shared<TxIndexNotice>();
  return Confirmation{std::move(inner), std::move(sleep), std::move(options), std::move(notice),
                      std::move(ledger)};
}

}  // namespace

BlockConfirmer newBlockConfirmer(runnerFunc inner, InterruptibleSleep sleep,
                                 TxConfirmOptions options, std::shared_ptr<TxIndexNotice> notice) {
  // Without a command there is no signing key to file under, hence the null ledger.
  return [confirm = confirmation(std::move(inner), std::move(sleep), std::move(options),
                                 std::move(notice), nullptr)](RunOutput result) {
    return confirm(std::move(result), nullptr);
  };
}

runnerFunc newTxConfirmRunner(runnerFunc inner, InterruptibleSleep sleep, TxConfirmOptions options,
                              std::shared_ptr<TxIndexNotice> notice,
                              std::shared_ptr<TxLedger> ledger) {
  return
      [inner, confirm = confirmation(inner, std::move(sleep), std::move(options), std::move(notice),
                                     std::move(ledger))](const ChainCommand& command) {
        RunOutput result = inner(command);
        if (!command.isTransaction()) return result;
        return confirm(std::move(result), &command);
      };
}

// Asks once, without sleeping. The entry leaves the ledger only on a final answer; otherwise it
// stays and can be asked about again.
KeptAnswer askAgain(const runnerFunc& run, TxLedger& ledger, const KeptTx& tx,
                    std::chrono::milliseconds limit) {
  RunOutput asked;
  {
    const RunTimeLimit bound(limit);
    asked = run(ChainCommand::queryTx(tx.hash));
  }
  const TxAnswer answer = readTxAnswer(asked, tx.hash);
  KeptAnswer decided;
  switch (answer.kind) {
    case TxAnswer::Kind::included:
      ledger.seenInBlock(tx.key, tx.seq);
      ledger.forget(tx.hash);
      decided.height = answer.height;
      if (answer.reply.Code == 0) {
        decided.kind = KeptAnswer::Kind::tookInBlock;
      } else {
        decided.kind = KeptAnswer::Kind::failedInBlock;
        decided.failure = failedInBlock(answer, std::move(asked.output));
      }
      return decided;
    case TxAnswer::Kind::notFound:
      // "Not found" alone is not final, as a block may still take it. It becomes final only when
      // the ledger says a later transaction of the same key overtook it.
      if (!ledger.overtaken(tx)) return decided;
      ledger.forget(tx.hash);
      decided.kind = KeptAnswer::Kind::overtaken;
      decided.failure.error = makeError(
          "tx " + tx.hash + " is in no block and never will be: a later transaction of its key is");
      return decided;
    case TxAnswer::Kind::indexOff:
    case TxAnswer::Kind::noAnswer:
      return decided;
  }
  return decided;
}

}  // namespace forgeloom
