/*
 * Loads the ledger from its file and writes it back only when its change counter differs from the
 * one remembered at the last load or successful write, while content that cannot be used leaves
 * the ledger passed in as it was.
 */
#include "chain/tx_ledger_file.h"

#include <chrono>
#include <filesystem>

namespace forgeloom {
namespace {

constexpr unsigned kLedgerFileMode = 0600;

std::string ledgerPath(const std::string& dir) {
  return (std::filesystem::path(dir) / kTxLedgerFileName).lexically_normal().string();
}

}  // namespace

TxLedgerFile::TxLedgerFile(const std::string& dir)
    : saver_(ledgerPath(dir), kLedgerFileMode, "unconfirmed transactions file") {}

std::optional<std::string> TxLedgerFile::open(TxLedger& ledger) {
  platform::StateFileRead file = saver_.open();
  std::string reason;
  switch (file.kind) {
    case platform::StateFileRead::Kind::absent:
      return std::nullopt;
    case platform::StateFileRead::Kind::unreadable:
      reason = std::move(file.reason);
      break;
    case platform::StateFileRead::Kind::read:
      if (std::optional<TxLedger> read = TxLedger::decode(file.bytes)) {
        ledger = std::move(*read);
        // Read after the assignment, which itself raises the counter; otherwise the next save
        // would rewrite what was just loaded.
        savedChanges_ = ledger.changes();
        return std::nullopt;
      }
      reason = "not a list of unconfirmed transactions";
      break;
  }
  const platform::MovedAside aside = saver_.setAsideNow(std::chrono::system_clock::now());
  const std::string head = "unconfirmed transactions file unreadable (" + reason + "); ";
  if (aside.error) {
    return head + "not moved aside (" + aside.error->message + "); it will not be overwritten";
  }
  return head + "moved aside to " + aside.path;
}

MaybeError TxLedgerFile::saveIfChanged(const TxLedger& ledger) {
  // Taken before encode: a change arriving in between costs one extra write, where a later reading
  // would mark it saved without writing it.
  const std::uint64_t changes = ledger.changes();
  if (savedChanges_ == changes) return std::nullopt;
  MaybeError written = saver_.write(saver_.number(ledger.encode()));
  if (!written) savedChanges_ = changes;
  return written;
}

}  // namespace forgeloom
