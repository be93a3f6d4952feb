// Settling pending energy entries: every entry whose order the listing shows verified or paid is
// recorded on the chain with its watt-hour estimate and measurement hash, or, after too many
// failed attempts, given up.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <unordered_map>

#include "base/text.h"
#include "chain/argument_check.h"
#include "energy/energy_recorder.h"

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

sweepResult energyRecorder::sweepPending(const std::vector<jsonOrder>& orders,
                                         const runnerFunc& run, const std::string& fees) {
  sweepResult result = settle(orders, run, fees);
  stateWrite pending;
  {
    std::lock_guard lock(mu_);
    // Entries stamped while the disk was full reach the file at the first sweep after room is
    // made, not only at the next change of the state.
    if (saveError_) pending = encodeLocked();
  }
  result.persistError = write(pending);
  return result;
}

sweepResult energyRecorder::settle(const std::vector<jsonOrder>& orders, const runnerFunc& run,
                                   const std::string& fees) {
  if (pendingCount() == 0) return {};
  // Fees that may not be passed on would fail every record attempt until the entries are given
  // up; the entries wait instead, untouched, until the fees are set right.
  if (checkSettingArgument("fees", fees)) return {};
  const std::string workerAddr = workerAddress(run);
  if (workerAddr.empty()) return {};

  std::unordered_map<std::string_view, const jsonOrder*> listed;  // a later listing wins
  listed.reserve(orders.size());
  for (const jsonOrder& order : orders) listed[order.Id] = &order;

  sweepResult result;
  // Copied under the lock in one go, in byte order of the keys (10, 100, 9); only the entries
  // whose order the listing shows settled are copied, since the others are skipped anyway.
  for (const auto& [key, p] : settledSnapshot(listed)) {
    stateWrite pending;
    if (p.Attempts >= kRecordAttemptLimit) {
      std::lock_guard lock(mu_);
      if (giveUpLocked(key, p)) {
        ++result.failed;
        pending = encodeLocked();
      }
    } else {
      const recordOutcome outcome = recordOne(p, run, fees, workerAddr);
      std::lock_guard lock(mu_);
      if (applyRecordLocked(key, p, outcome)) {
        if (outcome.done) ++result.recorded;
        pending = encodeLocked();
      }
    }
    (void)write(pending);  // a failure is kept and reported by sweepPending
  }
  return result;
}

std::vector<std::pair<std::string, PendingEnergy>> energyRecorder::settledSnapshot(
    const std::unordered_map<std::string_view, const jsonOrder*>& listed) const {
  std::vector<std::pair<std::string, PendingEnergy>> due;
  std::lock_guard lock(mu_);
  for (const auto& [key, p] : st_.Pending) {
    const auto found = listed.find(key);
    if (found != listed.end() && isSettled(*found->second)) due.emplace_back(key, p);
  }
  return due;
}

// Another sweep (an old loop task finishing its pass beside a new one) may have settled the
// entry while this one ran its record: an outcome is applied only to an entry still pending,
// so no entry is counted twice or brought back after it was settled.
bool energyRecorder::giveUpLocked(const std::string& key, const PendingEnergy& p) {
  if (st_.Pending.erase(key) == 0) return false;
  encoder_.forget(key);
  ++st_.Failed;
  st_.LastError = format("order %" PRIu64 ": exhausted %" PRId64 " attempts: %s", p.OrderID,
                         kRecordAttemptLimit, p.LastErr);
  return true;
}

bool energyRecorder::applyRecordLocked(const std::string& key, PendingEnergy p,
                                       const recordOutcome& outcome) {
  if (st_.Pending.count(key) == 0) return false;
  encoder_.forget(key);
  if (outcome.done) {
    st_.Pending.erase(key);
    ++st_.Recorded;
    st_.LastError.clear();
  } else {
    ++p.Attempts;
    p.LastErr = outcome.error ? outcome.error->message : std::string();
    st_.LastError = format("order %" PRIu64 " record attempt %" PRId64 ": %s", p.OrderID,
                           p.Attempts, p.LastErr);
    st_.Pending[key] = std::move(p);
  }
  return true;
}

recordOutcome energyRecorder::recordOne(const PendingEnergy& p, const runnerFunc& run,
                                        const std::string& fees,
                                        const std::string& workerAddr) const {
  const RunOutput recorded =
      run({"tx", "energy", "record", std::to_string(p.OrderID), workerAddr, estimateUnits(p),
           measurementHash(p), "--from", workerName_, "--fees", fees, "--yes"});
  // A chain program that is missing (say, mid-upgrade) gave no answer: its lookup error says
  // "not found" too, but that must not settle the entry.
  if (!recorded.started) return {false, recorded.error};
  std::string combined = recorded.output;
  if (recorded.error) combined += "\n" + recorded.error->message;
  // The chain has nothing left to record: it already has the record, or does not know the order.
  if (contains(combined, "already recorded") || saysOrderNotFound(combined, p.OrderID)) {
    return {true, {}};
  }
  if (!recorded.error) return {true, {}};
  return {false, Error{trimSpace(combined)}};
}

}  // namespace forgeloom
