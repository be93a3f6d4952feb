#pragma once
// A chain command: one run of the chain program, built by a named function from checked values.
// What the run is (its operation), which connection flags the runner adds, the words it passes
// and the key that signs it are decided here, once; the runner, the retry, the confirmation, the
// ledger and the metrics read them and never look at the words again.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace forgeloom {

enum class ChainOperation {
  listOrders,    // query work orders
  commitWork,    // tx work commit-work
  submitResult,  // tx work submit-result
  recordEnergy,  // tx energy record
  showKey,       // keys show
  queryTx,       // query tx
  queryTxs,      // query txs (the node's transaction search)
  queryAccount,  // query auth account
};

// The connection flags a run needs: the keyring's home alone, the node and chain id, or all of
// them with the transaction's own flags.
enum class ChainConnection { keyring, node, transaction };

class ChainCommand {
 public:
  // The listing's first page, and a later one from `offset`.
  static ChainCommand listOrders();
  static ChainCommand listOrders(std::size_t offset, std::size_t limit);
  static ChainCommand commitWork(const std::string& orderId, const std::string& stake,
                                 const std::string& key, const std::string& fees);
  static ChainCommand submitResult(const std::string& orderId, const std::string& digest,
                                   const std::string& key, const std::string& fees);
  static ChainCommand recordEnergy(const std::string& orderId, const std::string& workerAddress,
                                   const std::string& units, const std::string& measurementHash,
                                   const std::string& key, const std::string& fees);
  static ChainCommand showKey(const std::string& key);
  static ChainCommand queryTx(const std::string& hash);
  static ChainCommand queryTxs(const std::string& query, int page, int limit, bool newestFirst);
  static ChainCommand queryAccount(const std::string& address);

  // The same transaction signed offline with the given account number and sequence.
  ChainCommand signedOffline(std::uint64_t accountNumber, std::uint64_t sequence) const;

  ChainOperation operation() const { return operation_; }
  ChainConnection connection() const { return connection_; }
  bool isTransaction() const { return connection_ == ChainConnection::transaction; }
  // The words before the runner's connection flags.
  const std::vector<std::string>& words() const { return words_; }
  // The key a transaction signs with; "" for every other run.
  const std::string& signingKey() const { return signingKey_; }
  // A transaction's order id and the value after it (the stake, the result digest, the worker's
  // address); "" for every other run.
  const std::string& orderId() const { return orderId_; }
  const std::string& value() const { return value_; }
  // The hash a "query tx" asks about; "" for every other run.
  const std::string& txHash() const { return txHash_; }
  // A transaction's module and action ("work commit-work"); "" for every other run.
  std::string_view moduleAction() const;
  // The operation as the metrics' "command" label: the known operations' words, else "other".
  std::string_view label() const;

  bool operator==(const ChainCommand&) const = default;

 private:
  ChainCommand(ChainOperation operation, std::vector<std::string> words);

  ChainOperation operation_;
  ChainConnection connection_;
  std::vector<std::string> words_;
  std::string signingKey_;
  std::string orderId_;
  std::string value_;
  std::string txHash_;
};

}  // namespace forgeloom
