#include "chain/fill_order.h"

#include <vector>

#include "chain/argument_check.h"
#include "platform/digest.h"

namespace forgeloom {
namespace {

std::vector<std::string> txWords(const char* action, const std::string& id,
                                 const std::string& value, const OrderCycleSettings& settings) {
  return {"tx",     "work",        action, id, value, "--from", settings.keyName,
          "--fees", settings.fees, "--yes"};
}

}  // namespace

MaybeError checkCommitWords(const std::string& id, const OrderCycleSettings& settings) {
  if (MaybeError unsafe = checkArgument("order id", id, ArgumentSource::fromChain)) return unsafe;
  if (MaybeError unsafe = checkSettingArgument("stake", settings.stake)) return unsafe;
  if (MaybeError unsafe = checkSettingArgument("worker key name", settings.keyName)) return unsafe;
  return checkSettingArgument("fees", settings.fees);
}

std::vector<std::string> commitWords(const std::string& id, const OrderCycleSettings& settings) {
  return txWords("commit-work", id, settings.stake, settings);
}

std::vector<std::string> submitWords(const std::string& id, const std::string& digest,
                                     const OrderCycleSettings& settings) {
  return txWords("submit-result", id, digest, settings);
}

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
  const RunOutput commit = run(commitWords(order.Id, settings));
  if (commit.error) {
    reports.commitFailed(order, *commit.error);
    return;
  }
  reports.committed(order, commit.unconfirmed);

  const std::string digest = resultDigest(order.SpecHash, settings.keyName);
  const RunOutput submit = run(submitWords(order.Id, digest, settings));
  if (submit.error) {
    reports.submitFailed(order, *submit.error);
    return;
  }
  reports.submitted(order, digest, submit.unconfirmed, submit.broadcastEnded);
}

}  // namespace forgeloom
