#include "chain/sequence_keeper.h"

#include <utility>

namespace forgeloom {

SequenceKeeper::SequenceKeeper(AccountRead read) : read_(std::move(read)) {}

std::variant<AccountSequence, Error> SequenceKeeper::take() {
  {
    const std::lock_guard<std::mutex> lock(mu_);
    if (next_) return AccountSequence{next_->accountNumber, next_->sequence++};
  }
  const std::lock_guard<std::mutex> reading(readMu_);
  {
    // Another take may have read it while this one waited.
    const std::lock_guard<std::mutex> lock(mu_);
    if (next_) return AccountSequence{next_->accountNumber, next_->sequence++};
  }
  std::variant<AccountSequence, Error> read = read_();
  const std::lock_guard<std::mutex> lock(mu_);
  ++reads_;
  if (const auto* account = std::get_if<AccountSequence>(&read)) {
    next_ = AccountSequence{account->accountNumber, account->sequence + 1};
  }
  return read;
}

void SequenceKeeper::refused(const AccountSequence& taken, const TxCode& code,
                             std::string_view rawLog) {
  const std::lock_guard<std::mutex> lock(mu_);
  if (!next_ || next_->accountNumber != taken.accountNumber) return;  // read again already
  if (isSequenceMismatch(code)) {
    const std::optional<std::uint64_t> expected = expectedSequence(rawLog);
    if (expected) {
      next_->sequence = *expected;
    } else {
      next_.reset();
    }
    return;
  }
  // A signature the chain could not verify may have been made with a wrong account number.
  constexpr std::int64_t kUnauthorized = 4;
  if (code.codespace == kFrameworkCodespace && code.code == kUnauthorized) {
    next_.reset();
    return;
  }
  // Not used: the chain refused it before any sequence counted.
  if (next_->sequence == taken.sequence + 1) {
    next_->sequence = taken.sequence;
  } else {
    next_.reset();
  }
}

void SequenceKeeper::forget() {
  const std::lock_guard<std::mutex> lock(mu_);
  next_.reset();
}

int SequenceKeeper::reads() const {
  const std::lock_guard<std::mutex> lock(mu_);
  return reads_;
}

}  // namespace forgeloom
