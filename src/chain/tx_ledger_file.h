#pragma once
// The file of the transactions left unconfirmed (chain/tx_ledger.h), beside the energy state
// file, so that a restart asks about them again: saved as a state file is (a crash-safe replace,
// the newest content wins), read leniently (a file that cannot be used is moved aside and the
// ledger starts empty).

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "chain/tx_ledger.h"
#include "platform/state_file_saver.h"

namespace forgeloom {

inline constexpr char kTxLedgerFileName[] = "forgeloom-unconfirmed-txs.json";

class TxLedgerFile {
 public:
  explicit TxLedgerFile(const std::string& dir);

  // Reads the file into `ledger`. A file that cannot be used is moved aside: the line that says
  // so (or that it could not be moved, and will not be overwritten).
  std::optional<std::string> open(TxLedger& ledger);
  // Writes the ledger when it changed since the last write; the error of a write that failed.
  MaybeError saveIfChanged(const TxLedger& ledger);

 private:
  platform::StateFileSaver saver_;
  std::optional<std::uint64_t> savedChanges_;
};

}  // namespace forgeloom
