#pragma once
// Blocks and account sequences. Blocks follow the wall clock at a fixed block time from
// genesis. A transaction is signed with the sequence its account had at the last block, so a
// second transaction from one key inside the same block carries a stale sequence and is
// refused, as a real chain's admission check does.

#include <cstdint>
#include <string>

#include "chain_state.h"
#include "sim_config.h"

namespace forgeloom::sim {

inline constexpr std::int64_t kSequenceMismatchCode = 32;

// The height of the last block at nowMs; genesis is block 1.
std::int64_t heightAt(const ChainState& state, const SimConfig& config, std::int64_t nowMs);

// The time block `height` is made.
std::int64_t blockTimeOf(const ChainState& state, const SimConfig& config, std::int64_t height);

struct SequenceCheck {
  bool accepted = false;
  std::int64_t expected = 0;  // what the chain wanted
  std::int64_t got = 0;       // what the transaction was signed with
};

// Checks the sequence of a transaction from the account that lands in the block after `height`.
SequenceCheck checkSequence(const SimAccount& account, std::int64_t height);

// Counts an accepted transaction on its account.
void countTransaction(SimAccount& account, std::int64_t height);

// "account sequence mismatch, expected N, got M: incorrect account sequence"
std::string sequenceMismatchLog(const SequenceCheck& check);

}  // namespace forgeloom::sim
