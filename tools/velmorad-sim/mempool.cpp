/*
 * Holds admitted transactions in the chain state until their block is made, then runs their
 * messages against the order book and files each verdict under the transaction's hash.
 * advanceChain drives this: it asks for the lowest waiting height, makes that block once its time
 * has come, and prunes old results last.
 */
#include "mempool.h"

#include <algorithm>
#include <utility>

#include "order_book.h"

namespace forgeloom::sim {
namespace {

TxVerdict runMessage(ChainState& state, const PendingTx& tx, std::int64_t height, std::int64_t at) {
  const std::vector<std::string>& args = tx.Args;
  if (tx.Message == "commit-work" && args.size() == 2) {
    return commitWork(state, args[0], tx.Signer, at);
  }
  if (tx.Message == "submit-result" && args.size() == 2) {
    return submitResult(state, args[0], args[1], tx.Signer, tx.KeyName, at);
  }
  if (tx.Message == "record" && args.size() == 4) {
    return recordEnergy(state, args[0], args[1], args[2], args[3], tx.Signer, height, at);
  }
  // A known message with the wrong number of arguments ends up here too.
  return TxVerdict{1, "sdk", "unknown message " + tx.Message};
}

}  // namespace

void admit(ChainState& state, PendingTx tx) {
  state.Mempool.push_back(std::move(tx));
}

std::optional<std::int64_t> nextBlockWithTransactions(const ChainState& state) {
  std::optional<std::int64_t> lowest;
  for (const PendingTx& tx : state.Mempool) {
    if (!lowest || tx.Height < *lowest) lowest = tx.Height;
  }
  return lowest;
}

void makeBlock(ChainState& state, std::int64_t height, std::int64_t at) {
  std::vector<PendingTx> waiting;
  std::vector<PendingTx> inBlock;
  for (PendingTx& tx : state.Mempool) {
    (tx.Height == height ? inBlock : waiting).push_back(std::move(tx));
  }
  state.Mempool = std::move(waiting);
  for (const PendingTx& tx : inBlock) {
    // Messages share one state: of two commit-work messages for the same order, the first takes it
    // and the second gets kCodeWrongStatus.
    const TxVerdict verdict = runMessage(state, tx, height, at);
    state.Txs[tx.Hash] =
        TxResult{height, verdict.code, verdict.codespace, verdict.log, tx.GasWanted, at};
  }
}

void pruneTxResults(ChainState& state, const SimConfig& config, std::int64_t nowMs) {
  std::erase_if(state.Txs,
                [&](const auto& entry) { return entry.second.At + config.PruneAfterMs <= nowMs; });
}

}  // namespace forgeloom::sim
