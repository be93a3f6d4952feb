#include "chain/fill_order.h"

#include <vector>

#include "base/sha256.h"

namespace forgeloom {
namespace {

// An id from the listing is passed to the chain program as an argument word; one that
// begins with a dash would be read there as a flag, so it never reaches the program.
MaybeError checkOrderId(const std::string& id) {
  if (!id.empty() && id.front() == '-') {
    return Error{"order id \"" + id +
                 "\" begins with \"-\" and would be read as a flag by the chain program; "
                 "not passed on"};
  }
  return std::nullopt;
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
  if (const MaybeError unsafe = checkOrderId(order.Id)) {
    reports.commitFailed(order, *unsafe);
    return;
  }
  const RunOutput commit = run(txWords("commit-work", order.Id, settings.stake, settings));
  if (commit.error) {
    reports.commitFailed(order, *commit.error);
    return;
  }
  reports.committed(order);

  const std::string digest = resultDigest(order.SpecHash, settings.keyName);
  const RunOutput submit = run(txWords("submit-result", order.Id, digest, settings));
  if (submit.error) {
    reports.submitFailed(order, *submit.error);
    return;
  }
  reports.submitted(order, digest);
}

}  // namespace forgeloom
