#include "blocks.h"

#include <algorithm>

namespace forgeloom::sim {

std::int64_t heightAt(const ChainState& state, const SimConfig& config, std::int64_t nowMs) {
  const std::int64_t blockTime = std::max<std::int64_t>(config.BlockTimeMs, 1);
  return std::max<std::int64_t>(nowMs - state.GenesisAt, 0) / blockTime + 1;
}

std::int64_t blockTimeOf(const ChainState& state, const SimConfig& config, std::int64_t height) {
  const std::int64_t blockTime = std::max<std::int64_t>(config.BlockTimeMs, 1);
  return state.GenesisAt + (height - 1) * blockTime;
}

SequenceCheck checkSequence(const SimAccount& account, std::int64_t height) {
  // The client reads the sequence from the last block; the transaction already accepted in
  // the block being built is not in it yet.
  const bool pendingInThisBlock = account.LastTxHeight == height;
  SequenceCheck check;
  check.expected = account.Sequence;
  check.got = pendingInThisBlock ? account.Sequence - 1 : account.Sequence;
  check.accepted = !pendingInThisBlock;
  return check;
}

void countTransaction(SimAccount& account, std::int64_t height) {
  ++account.Sequence;
  account.LastTxHeight = height;
}

std::string sequenceMismatchLog(const SequenceCheck& check) {
  return "account sequence mismatch, expected " + std::to_string(check.expected) + ", got " +
         std::to_string(check.got) + ": incorrect account sequence";
}

}  // namespace forgeloom::sim
