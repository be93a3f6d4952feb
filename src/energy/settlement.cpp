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

bool isAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The chain's answer that it does not know this very order: "order 42 not found", with "order"
// a word of its own. Any other "not found" (an account that was never funded, a missing key) is
// a failure like any other, or the entry would count as recorded with nothing on the chain.
bool saysOrderNotFound(const std::string& text, std::uint64_t orderID) {
  const std::string phrase = "order " + std::to_string(orderID) + " not found";
  for (std::size_t at = text.find(phrase); at != std::string::npos;
       at = text.find(phrase, at + 1)) {
    if (at == 0 || !isAsciiLetterOrDigit(text[at - 1])) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> recordWords(const PendingEnergy& p, const std::string& workerAddr,
                                     const std::string& workerName, const std::string& fees) {
  return {"tx",
          "energy",
          "record",
          std::to_string(p.OrderID),
          workerAddr,
          estimateUnits(p),
          measurementHash(p),
          "--from",
          workerName,
          "--fees",
          fees,
          "--yes"};
}

RecordOutcome recordOutcomeOf(const RunOutput& recorded, std::uint64_t orderID) {
  // A chain program that is missing (say, mid-upgrade) gave no answer: its lookup error says
  // "not found" too, but that must not settle the entry.
  if (!recorded.started) return {false, recorded.error};
  std::string combined = recorded.output;
  if (recorded.error) combined += "\n" + recorded.error->message;
  // The chain has nothing left to record: it already has the record, or does not know the order.
  if (contains(combined, "already recorded") || saysOrderNotFound(combined, orderID)) {
    return {true, {}};
  }
  if (!recorded.error) return {true, {}};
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
