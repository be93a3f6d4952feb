#pragma once
// The mempool and the blocks, as the chain's framework has them: a broadcast passes the
// admission check (signature, sequence, fee) and waits in the mempool; its message runs when the
// next block is made, and may fail there (the order was taken in the same block, it is no longer
// open, another provider committed to it). What the block made of it is kept under its hash for
// "query tx", until the prune time has passed.

#include <cstdint>
#include <optional>

#include "chain_state.h"
#include "sim_config.h"

namespace forgeloom::sim {

// Puts an admitted transaction into the mempool, for the block after the last one.
void admit(ChainState& state, PendingTx tx);

// The lowest block height a transaction in the mempool waits for, if any.
std::optional<std::int64_t> nextBlockWithTransactions(const ChainState& state);

// Makes block `height` at time `at`: runs the messages of its transactions, in the order they
// were admitted, and keeps each result under its transaction's hash.
void makeBlock(ChainState& state, std::int64_t height, std::int64_t at);

// Forgets the results of transactions whose block is older than the prune time.
void pruneTxResults(ChainState& state, const SimConfig& config, std::int64_t nowMs);

}  // namespace forgeloom::sim
