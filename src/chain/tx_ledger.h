#pragma once
// The transactions the chain admitted whose block was not seen, kept until the chain answers for
// them, and what is needed to tell when one can no longer be included.
//
// When a kept transaction can no longer be included: the chain program signs each transaction
// with its key's account sequence as of the last block, a node admits a transaction only with the
// sequence it expects next (a second one of the key is refused with the framework's code 32 while
// the first waits in its mempool), a node drops from its mempool what no longer passes that check
// after each block, and a transaction in a block, whatever its code, moves the key's sequence on.
// So once a transaction of the same key that the chain admitted after a kept one has been seen in
// a block, the kept one, if no block holds it, never will: its sequence is used. Each admitted
// transaction gets the next number of the ledger (its place in the order of admission) for that.
// This assumes the key signs for this worker alone.
//
// Safe from any thread. The content survives a restart through its file (tx_ledger_file.h).

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "chain/chain_command.h"

namespace forgeloom {

struct KeptTx {
  std::string hash;
  std::string operation;  // the module and action: "work commit-work", "work submit-result"
  std::string orderId;
  std::string value;  // the word after the order id: the stake or the result digest
  std::string key;    // the key that signed it
  std::uint64_t seq = 0;

  bool operator==(const KeptTx&) const = default;

  static const JsonRecord<KeptTx>& jsonFields();
};

// What the ledger keeps of a transaction whose block was not seen: its hash, the command's
// operation, order id, value and key, and its place in the order of admission.
KeptTx keptTx(std::string hash, const ChainCommand& command, std::uint64_t seq);

class TxLedger {
 public:
  // A transaction of `key` was admitted: its number in the order of admission.
  std::uint64_t admitted(const std::string& key);
  // A transaction of `key` numbered `seq` was seen in a block.
  void seenInBlock(const std::string& key, std::uint64_t seq);
  void keep(KeptTx tx);
  void forget(std::string_view hash);
  // Moves a kept transaction behind the others: the next round of questions starts elsewhere.
  void askLast(std::string_view hash);
  std::vector<KeptTx> kept() const;
  // Whether a transaction of its key admitted after it has been seen in a block.
  bool overtaken(const KeptTx& tx) const;
  // Changes so far: a content worth saving when it differs from the last one saved.
  std::uint64_t changes() const;

  // The content as the file holds it, and read back from it (nothing when it is no such
  // content).
  std::string encode() const;
  static std::optional<TxLedger> decode(std::string_view bytes);

  TxLedger() = default;
  TxLedger(TxLedger&& other) noexcept;
  TxLedger& operator=(TxLedger&& other) noexcept;

 private:
  mutable std::mutex mu_;
  std::uint64_t lastSeq_ = 0;                     // under mu_
  std::map<std::string, std::uint64_t> inBlock_;  // under mu_: per key, the highest seen
  std::vector<KeptTx> kept_;                      // under mu_, in the order kept
  std::uint64_t changes_ = 0;                     // under mu_
};

}  // namespace forgeloom
