// Settling pending energy entries: what the chain is asked to record for an entry, and how its
// answer settles the entry or counts a failed attempt.
#include "energy/settlement.h"

#include <cinttypes>
#include <cstdio>

#include "base/text.h"

namespace forgeloom {
namespace {

std::string format(const char* pattern, std::uint64_t orderID, std::int64_t count,
                   const std::string& text) {
  const int size = std::snprintf(nullptr, 0, pattern, orderID, count, text.c_str());
  std::string out(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(out.data(), out.size(), pattern, orderID, count, text.c_str());
  out.resize(static_cast<std::size_t>(size));
  return out;
}

bool contains(const std::string& text, std::string_view needle) {
  return text.find(needle) != std::string::npos;
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// "not found" at `at` speaks of the signer, not of the record: "key not found" (the keyring has
// no such key), or "account velmora1... not found" (an account the chain never saw, one that was
// never funded). The record was not made; that is a failed attempt like any other.
bool signerNotFound(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, at);
  if (endsWith(before, "key ")) return true;
  if (before.empty() || before.back() != ' ') return false;
  std::size_t wordStart = before.size() - 1;
  while (wordStart > 0 && !isBlank(before[wordStart - 1])) --wordStart;
  if (wordStart == before.size() - 1) return false;  // no word between the blanks
  return endsWith(before.substr(0, wordStart), "account ");
}

// The chain's answer that nothing is left to record for the order: it does not know the order
// (or no longer does). Every "not found" counts but the signer's own.
bool saysNothingFound(std::string_view text) {
  constexpr std::string_view kNotFound = "not found";
  for (std::size_t at = text.find(kNotFound); at != std::string_view::npos;
       at = text.find(kNotFound, at + 1)) {
    if (!signerNotFound(text, at)) return true;
  }
  return false;
}

}  // namespace

ChainCommand recordCommand(const PendingEnergy& p, const std::string& workerAddr,
                           const KeyName& workerName, const Fees& fees) {
  return ChainCommand::recordEnergy(std::to_string(p.OrderID), workerAddr, estimateUnits(p),
                                    measurementHash(p), workerName.word(), fees.word());
}

RecordOutcome recordOutcomeOf(const RunOutput& recorded, std::uint64_t /*orderID*/) {
  // A chain program that is missing (say, mid-upgrade) gave no answer: its lookup error says
  // "not found" too, but that must not settle the entry.
  if (!recorded.started) return {false, recorded.error};
  std::string combined = recorded.output;
  if (recorded.error) combined += "\n" + recorded.error->message;
  // The chain has nothing left to record: it already has the record, or does not know the order.
  if (contains(combined, "already recorded") || saysNothingFound(combined)) {
    return {true, {}};
  }
  // A record whose block was not seen stays pending: the next attempt's "already recorded"
  // settles it if it took.
  if (!recorded.error && recorded.unconfirmed) return {false, std::nullopt, recorded.unconfirmed};
  if (!recorded.error) return {true, {}, std::nullopt};
  return {false, Error{trimSpace(combined)}};
}

std::string gaveUpText(const PendingEnergy& p) {
  return format("order %" PRIu64 ": exhausted %" PRId64 " attempts: %s", p.OrderID,
                kRecordAttemptLimit, p.LastErr);
}

std::string attemptFailedText(const PendingEnergy& p) {
  return format("order %" PRIu64 " record attempt %" PRId64 ": %s", p.OrderID, p.Attempts,
                p.LastErr);
}

}  // namespace forgeloom
