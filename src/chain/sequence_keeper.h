#pragma once
// The worker key's sequences, kept in memory for a process that signs with its own: the account
// is read once, each transaction takes the next sequence, and the account is read again at any
// sign that what is kept is no longer what the chain expects.
//
// Signs of a gap, and what each does:
//   - the chain refused a transaction with the framework's sequence mismatch: the sequence it
//     named as expected is the next one (read again when its log names none);
//   - the chain could not verify a signature (the framework's code 4): read again, the account
//     number too;
//   - the chain refused a transaction for another reason: its sequence was not used, and is the
//     next one again when it was the last handed out (read again otherwise);
//   - a broadcast that may or may not have reached the chain (the run failed without a reply), a
//     transaction admitted whose block never showed it (it may have left the mempool): forget,
//     and read again at the next take;
//   - a restart: nothing is kept on disk, so a new process reads the account first.
//
// Every sequence is handed out once, unless the chain's answer sends the keeper back to it.
// Safe from any thread: mu_ guards the kept account, and a read of the account (a chain program
// run) happens under readMu_, taken before mu_, so two takes never read at once and a take
// during a read waits for its result.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "chain/account_sequence.h"
#include "chain/tx_reply.h"

namespace forgeloom {

using AccountRead = std::function<std::variant<AccountSequence, Error>()>;

class SequenceKeeper {
 public:
  explicit SequenceKeeper(AccountRead read);
  SequenceKeeper(const SequenceKeeper&) = delete;
  SequenceKeeper& operator=(const SequenceKeeper&) = delete;

  // The account number and the sequence for the next transaction, reading the account first
  // when nothing is kept; the read's error when that fails.
  std::variant<AccountSequence, Error> take();
  // The chain refused, at its admission check, the transaction signed with `taken`.
  void refused(const AccountSequence& taken, const TxCode& code, std::string_view rawLog);
  // What is kept may be wrong: the next take reads the account again.
  void forget();

  // How many times the account was read (the metrics and the tests).
  int reads() const;

 private:
  const AccountRead read_;
  std::mutex readMu_;  // taken before mu_, held while the account is read
  mutable std::mutex mu_;
  std::optional<AccountSequence> next_;  // under mu_; none: read at the next take
  int reads_ = 0;                        // under mu_
};

}  // namespace forgeloom
