#include "energy/sweep.h"

#include <string_view>
#include <unordered_map>

#include "energy/worker_address.h"

namespace forgeloom {
namespace {

// The listing names the address the order was given to, and it is not this worker's: the chain
// takes an order's energy record from its worker only.
bool givenToAnother(const jsonOrder& order, const std::string& workerAddr) {
  return !order.Worker.empty() && order.Worker != workerAddr;
}

SweepResult settle(energyRecorder& store, const std::vector<jsonOrder>& orders,
                   const runnerFunc& run, const Checked<Fees>& checkedFees) {
  if (store.pendingCount() == 0) return {};
  // Fees refused as they entered would fail every record attempt until the entries are given
  // up; the entries wait instead, untouched, until the fees are set right. A refused key name
  // resolves no address.
  const Fees* fees = checkedFees.value();
  const KeyName* workerName = store.workerName().value();
  if (fees == nullptr || workerName == nullptr) return {};
  const std::string workerAddr = workerAddress(store, run);
  if (workerAddr.empty()) return {};

  std::unordered_map<std::string_view, const jsonOrder*> listed;  // a later listing wins
  listed.reserve(orders.size());
  for (const jsonOrder& order : orders) listed[order.Id] = &order;
  const auto settled = [&](const PendingKey& key) {
    // A key that is no order id (an edited file) names no order to record for.
    if (!key.order()) return false;
    const auto found = listed.find(key.text());
    return found != listed.end() && isSettled(*found->second);
  };

  SweepResult result;
  // Copied in one go, in byte order of the keys (10, 100, 9); only the entries whose order the
  // listing shows settled, since the others are skipped anyway. Another sweep (an old loop task
  // finishing its pass beside a new one) may settle an entry meanwhile: the store applies an
  // outcome only to an entry still pending, so none is counted twice or brought back.
  for (auto& [key, p] : store.pendingWhere(settled)) {
    const jsonOrder& order = *listed.at(key.text());
    if (givenToAnother(order, workerAddr)) {
      if (store.drop(key)) result.dropped.push_back({p.OrderID, order.Worker});
      continue;
    }
    if (p.Attempts >= kRecordAttemptLimit) {
      if (store.giveUp(key, gaveUpText(p))) ++result.failed;
      continue;
    }
    const RecordOutcome outcome = recordOne(p, run, *workerName, *fees, workerAddr);
    if (outcome.done) {
      if (store.settleRecorded(key)) ++result.recorded;
      continue;
    }
    // Admitted, its block not seen: no failed attempt, the entry waits for the chain's answer.
    if (outcome.unconfirmed) {
      result.unconfirmed.push_back({p.OrderID, *outcome.unconfirmed});
      continue;
    }
    ++p.Attempts;
    p.LastErr = outcome.error ? outcome.error->message : std::string();
    std::string lastError = attemptFailedText(p);
    store.settleFailedAttempt(key, std::move(p), std::move(lastError));
  }
  return result;
}

}  // namespace

SweepResult sweepPending(energyRecorder& store, const std::vector<jsonOrder>& orders,
                         const runnerFunc& run, const Checked<Fees>& fees) {
  SweepResult result = settle(store, orders, run, fees);
  // Entries stamped while the disk was full reach the file at the first sweep after room is
  // made, not only at the next change of the state.
  result.persistError = store.saveAgainIfUnsaved();
  return result;
}

RecordOutcome recordOne(const PendingEnergy& p, const runnerFunc& run, const KeyName& workerName,
                        const Fees& fees, const std::string& workerAddr) {
  return recordOutcomeOf(run(recordCommand(p, workerAddr, workerName, fees)), p.OrderID);
}

}  // namespace forgeloom
