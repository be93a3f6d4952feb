/*
 * Takes one order through commit and submit and tells the caller each outcome through the reports
 * object. Each step first gathers its words through the same check, so no command reaches the
 * runner with a refused value. The submit follows within the same call only when the commit has
 * neither an error nor an unconfirmed reason; otherwise it can be started separately later. The
 * same helpers also build both commands without running them.
 */
#include "chain/fill_order.h"

#include <variant>
#include <vector>

#include "chain/argument_check.h"
#include "platform/digest.h"

namespace forgeloom {
namespace {

// The words both transactions pass besides the order's own, once each was accepted as it entered.
struct CycleWords {
  // References, not copies: the strings they are bound to must outlive this struct.
  const std::string& keyName;
  const std::string& stake;
  const std::string& fees;
};

// The cycle's words, or why one of them may not be passed on: the id comes from the listing and is
// checked here; the operator's values were checked as they entered (flags, settings file,
// settings API) and only their verdict is read.
std::variant<CycleWords, Error> cycleWords(const std::string& id,
                                           const OrderCycleSettings& settings) {
  // The first refusal wins, in the order id, stake, key name, fees.
  if (MaybeError unsafe = checkArgument("order id", id, ArgumentSource::fromChain)) return *unsafe;
  const Stake* stake = settings.stake.value();
  // A null value means the setting was refused, so its refusal is there to be read.
  if (stake == nullptr) return *settings.stake.refusal();
  const KeyName* keyName = settings.keyName.value();
  if (keyName == nullptr) return *settings.keyName.refusal();
  const Fees* fees = settings.fees.value();
  if (fees == nullptr) return *settings.fees.refusal();
  return CycleWords{keyName->word(), stake->word(), fees->word()};
}

ChainCommand commitCommand(const std::string& id, const CycleWords& words) {
  return ChainCommand::commitWork(id, words.stake, words.keyName, words.fees);
}

ChainCommand submitCommand(const std::string& id, const std::string& digest,
                           const CycleWords& words) {
  return ChainCommand::submitResult(id, digest, words.keyName, words.fees);
}

}  // namespace

std::variant<OrderTxWords, Error> orderTxWords(const jsonOrder& order,
                                               const OrderCycleSettings& settings) {
  const auto checked = cycleWords(order.Id, settings);
  if (const Error* unsafe = std::get_if<Error>(&checked)) return *unsafe;
  const CycleWords& words = std::get<CycleWords>(checked);
  std::string digest = resultDigest(order.SpecHash, words.keyName);
  return OrderTxWords{commitCommand(order.Id, words), submitCommand(order.Id, digest, words),
                      digest};
}

std::string resultDigest(const std::string& specHash, const std::string& keyName) {
  // Spec hash "ab" and key name "k" hash the text "ab:k"; another key name gives another digest
  // for the same order.
  return sha256HexBytes(specHash + ":" + keyName);
}

void fillOrder(const jsonOrder& order, const runnerFunc& run, const OrderCycleSettings& settings,
               OrderCycleReports& reports) {
  // Reported before the check, so commitFailed may follow it without any run having been made.
  reports.beforeCommit(order);
  const auto checked = cycleWords(order.Id, settings);
  if (const Error* unsafe = std::get_if<Error>(&checked)) {
    reports.commitFailed(order, *unsafe);
    return;
  }
  const CycleWords& words = std::get<CycleWords>(checked);
  const RunOutput commit = run(commitCommand(order.Id, words));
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
  // Checked again because a caller may enter here without fillOrder; a refusal now counts as a
  // failed submit, not a failed commit.
  const auto checked = cycleWords(order.Id, settings);
  if (const Error* unsafe = std::get_if<Error>(&checked)) {
    reports.submitFailed(order, *unsafe);
    return;
  }
  const CycleWords& words = std::get<CycleWords>(checked);
  const std::string digest = resultDigest(order.SpecHash, words.keyName);
  const RunOutput submit = run(submitCommand(order.Id, digest, words));
  if (submit.error) {
    reports.submitFailed(order, *submit.error);
    return;
  }
  // An unconfirmed submit is still reported as submitted, with the reason passed along.
  reports.submitted(order, digest, submit.unconfirmed, submit.broadcastEnded);
}

}  // namespace forgeloom
