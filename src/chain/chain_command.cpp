/*
 * Builds the argument lists for runs of the chain program, one factory for each kind of run. A
 * factory hands its operation and words to the private constructor, which derives the connection
 * from the operation, so the two cannot disagree. The transaction factories then also keep the
 * key, the order id and one further value in fields, so readers need not search the words for
 * them. moduleAction() and label() derive their text from the operation alone.
 */
#include "chain/chain_command.h"

#include <utility>

namespace forgeloom {
namespace {

// isTransaction() reads this result, so moving an operation to another group also changes whether
// it counts as a transaction.
ChainConnection connectionOf(ChainOperation operation) {
  switch (operation) {
    case ChainOperation::commitWork:
    case ChainOperation::submitResult:
    case ChainOperation::recordEnergy:
      return ChainConnection::transaction;
    case ChainOperation::listOrders:
    case ChainOperation::queryTx:
    case ChainOperation::queryTxs:
    case ChainOperation::queryAccount:
      return ChainConnection::node;
    case ChainOperation::showKey:
      return ChainConnection::keyring;
  }
  // Reached only by a value outside the enumerators; with no default label above, a compiler can
  // warn when a new operation is left out.
  return ChainConnection::keyring;
}

}  // namespace

ChainCommand::ChainCommand(ChainOperation operation, std::vector<std::string> words)
    : operation_(operation), connection_(connectionOf(operation)), words_(std::move(words)) {}

ChainCommand ChainCommand::listOrders() {
  return ChainCommand(ChainOperation::listOrders, {"query", "work", "orders"});
}

// Offset 100 and limit 10000 end the words with "--offset 100 --limit 10000". The operation is
// that of the plain listing, so connection and label stay the same for later pages.
ChainCommand ChainCommand::listOrders(std::size_t offset, std::size_t limit) {
  return ChainCommand(ChainOperation::listOrders,
                      {"query", "work", "orders", "--offset", std::to_string(offset), "--limit",
                       std::to_string(limit)});
}

ChainCommand ChainCommand::commitWork(const std::string& orderId, const std::string& stake,
                                      const std::string& key, const std::string& fees) {
  // The order id and stake are positional: their place in the list gives them their meaning.
  ChainCommand command(ChainOperation::commitWork, {"tx", "work", "commit-work", orderId, stake,
                                                    "--from", key, "--fees", fees, "--yes"});
  command.signingKey_ = key;
  command.orderId_ = orderId;
  command.value_ = stake;
  return command;
}

ChainCommand ChainCommand::submitResult(const std::string& orderId, const std::string& digest,
                                        const std::string& key, const std::string& fees) {
  ChainCommand command(
      ChainOperation::submitResult,
      {"tx", "work", "submit-result", orderId, digest, "--from", key, "--fees", fees, "--yes"});
  command.signingKey_ = key;
  command.orderId_ = orderId;
  command.value_ = digest;
  return command;
}

ChainCommand ChainCommand::recordEnergy(const std::string& orderId,
                                        const std::string& workerAddress, const std::string& units,
                                        const std::string& measurementHash, const std::string& key,
                                        const std::string& fees) {
  ChainCommand command(ChainOperation::recordEnergy,
                       {"tx", "energy", "record", orderId, workerAddress, units, measurementHash,
                        "--from", key, "--fees", fees, "--yes"});
  command.signingKey_ = key;
  command.orderId_ = orderId;
  // Only the worker's address is kept as the value; units and measurement hash are found in the
  // words alone.
  command.value_ = workerAddress;
  return command;
}

ChainCommand ChainCommand::showKey(const std::string& key) {
  return ChainCommand(ChainOperation::showKey, {"keys", "show", key, "--address"});
}

ChainCommand ChainCommand::queryTx(const std::string& hash) {
  ChainCommand command(ChainOperation::queryTx, {"query", "tx", hash});
  command.txHash_ = hash;
  return command;
}

ChainCommand ChainCommand::queryTxs(const std::string& query, int page, int limit,
                                    bool newestFirst) {
  return ChainCommand(ChainOperation::queryTxs,
                      {"query", "txs", "--query", query, "--page", std::to_string(page), "--limit",
                       std::to_string(limit), "--order_by", newestFirst ? "desc" : "asc"});
}

ChainCommand ChainCommand::queryAccount(const std::string& address) {
  return ChainCommand(ChainOperation::queryAccount, {"query", "auth", "account", address});
}

// Works on a copy, which keeps the connection, key, order id and value, so it still counts as the
// same kind of transaction. The flags are appended without looking for earlier ones: call it on
// the original for each new sequence, not on a signed copy, or they appear twice. The copy
// compares unequal to the original because the words differ.
ChainCommand ChainCommand::signedOffline(std::uint64_t accountNumber,
                                         std::uint64_t sequence) const {
  ChainCommand command = *this;
  command.words_.insert(command.words_.end(),
                        {"--offline", "--account-number", std::to_string(accountNumber),
                         "--sequence", std::to_string(sequence)});
  return command;
}

// The views point at string literals, so they stay valid after the command is gone.
std::string_view ChainCommand::moduleAction() const {
  switch (operation_) {
    case ChainOperation::commitWork:
      return "work commit-work";
    case ChainOperation::submitResult:
      return "work submit-result";
    case ChainOperation::recordEnergy:
      return "energy record";
    case ChainOperation::listOrders:
    case ChainOperation::showKey:
    case ChainOperation::queryTx:
    case ChainOperation::queryTxs:
    case ChainOperation::queryAccount:
      return "";
  }
  return "";
}

std::string_view ChainCommand::label() const {
  switch (operation_) {
    case ChainOperation::listOrders:
      return "query work orders";
    case ChainOperation::commitWork:
      return "tx work commit-work";
    case ChainOperation::submitResult:
      return "tx work submit-result";
    case ChainOperation::recordEnergy:
      return "tx energy record";
    case ChainOperation::showKey:
      return "keys show";
    case ChainOperation::queryTx:
      return "query tx";
    // These two share one label, so the metrics cannot tell them apart.
    case ChainOperation::queryTxs:
    case ChainOperation::queryAccount:
      return "other";
  }
  return "other";
}

}  // namespace forgeloom
