#include "chain/sequenced_tx.h"

#include <mutex>
#include <utility>

#include "chain/tx_reply.h"

namespace forgeloom {
namespace {

// A mismatch answered, the transaction goes out again with the sequence the chain named; more
// than this in a row means the chain's sequence moves under us (another client of the key).
constexpr int kMostAttempts = 3;

// The raw log of a refusal at the admission check: the reply's, as the runner decoded it.
std::string refusalLog(const RunOutput& result) {
  const std::optional<checkTxReply> reply = decodeTxReply(result.output);
  return reply ? reply->RawLog : std::string();
}

}  // namespace

runnerFunc newSequencedTxRunner(runnerFunc inner, std::shared_ptr<SequenceKeeper> keeper) {
  auto lane = std::make_shared<std::mutex>();
  return [inner = std::move(inner), keeper = std::move(keeper),
          lane = std::move(lane)](const ChainCommand& command) {
    if (!command.isTransaction()) return inner(command);
    // One broadcast at a time: the chain must see the sequences in the order they were taken.
    const std::lock_guard<std::mutex> inOrder(*lane);
    RunOutput result;
    for (int attempt = 0; attempt < kMostAttempts; ++attempt) {
      std::variant<AccountSequence, Error> taken = keeper->take();
      if (auto* failed = std::get_if<Error>(&taken)) {
        return RunOutput{"", std::move(*failed), std::nullopt, false};
      }
      const AccountSequence account = std::get<AccountSequence>(taken);
      result = inner(command.signedOffline(account.accountNumber, account.sequence));
      if (result.rejectedCode) {
        keeper->refused(account, *result.rejectedCode, refusalLog(result));
        if (isSequenceMismatch(*result.rejectedCode)) continue;
        return result;
      }
      // A run that failed without a reply may have reached the chain, or not.
      if (result.error) keeper->forget();
      return result;
    }
    return result;
  };
}

}  // namespace forgeloom
