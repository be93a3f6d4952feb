#include "chain/fill_order.h"

#include <vector>

#include "chain/argument_check.h"
#include "platform/digest.h"

namespace forgeloom {
namespace {

// Every value the commit would pass as an argument word, checked before anything runs: the id
// comes from the listing, the rest from the operator (flags, settings file, settings API).
MaybeError checkCommitWords(const std::string& id, const OrderCycleSettings& settings) {
  if (MaybeError unsafe = checkArgument("order id", id, ArgumentSource::fromChain)) return unsafe;
  if (MaybeError unsafe = checkSettingArgument("stake", settings.stake)) return unsafe;
  if (MaybeError unsafe = checkSettingArgument("worker key name", settings.keyName)) return unsafe;
  return checkSettingArgument("fees", settings.fees);
}

std::vector<std::string> txWords(const char* action, const std::string& id,
                                 const std::string& value, const OrderCycleSettings& settings) {
  return {"tx",     "work",        action, id, value, "--from", settings.keyName,
          "--fees", settings.fees, "--yes"};
}

}  // namespace

std::string resultDigest(const std::string& specHash, const std::string& keyName) {
  return sha256HexBytes(specHash + ":" + keyName);
}

void fillOrder(const jsonOrder& order, const runnerFunc& run, const OrderCycleSettings& settings,
               OrderCycleReports& reports) {
  reports.beforeCommit(order);
  if (const MaybeError unsafe = checkCommitWords(order.Id, settings)) {
    reports.commitFailed(order, *unsafe);
    return;
  }
  const RunOutput commit = run(txWords("commit-work", order.Id, settings.stake, settings));
  if (commit.error) {
    reports.commitFailed(order, *commit.error);
    return;
  }
  reports.committed(order, commit.unconfirmed);
  if (commit.unconfirmed) return;
  submitOrder(order, run, settings, reports);
}

void submitOrder(const jsonOrder& order, const runnerFunc& run, const OrderCycleSettings& settings,
                 OrderCycleReports& reports) {
  const std::string digest = resultDigest(order.SpecHash, settings.keyName);
  const RunOutput submit = run(txWords("submit-result", order.Id, digest, settings));
  if (submit.error) {
    reports.submitFailed(order, *submit.error);
    return;
  }
  reports.submitted(order, digest, submit.unconfirmed, submit.broadcastEnded);
}

}  // namespace forgeloom
