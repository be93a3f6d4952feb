/*
 * Learns a key's account number and next sequence from the replies of the chain program.
 * AccountReader::read first turns the key name into an address, keeps it in address_, then queries
 * the account and hands the reply to decodeAccount. Failures come back as an Error with the prefix
 * "account: ". expectedSequence stands apart and recovers the sequence from a mismatch log. The
 * reader takes no lock around address_, so calls to read on one object must not overlap.
 */
#include "chain/account_sequence.h"

#include <charconv>

#include "base/json_read.h"
#include "base/text.h"
#include "chain/argument_check.h"

namespace forgeloom {
namespace {

struct jsonAccount {
  std::string AccountNumber;
  std::string Sequence;

  static const JsonRecord<jsonAccount>& jsonFields() {
    static const JsonRecord<jsonAccount> record{
        "jsonAccount",
        {field<&jsonAccount::AccountNumber>("account_number"),
         field<&jsonAccount::Sequence>("sequence")}};
    return record;
  }
};

struct jsonAccountReply {
  jsonAccount Account;

  static const JsonRecord<jsonAccountReply>& jsonFields() {
    static const JsonRecord<jsonAccountReply> record{
        "jsonAccountReply", {field<&jsonAccountReply::Account>("account")}};
    return record;
  }
};

// Decimal digits only; the empty text is 0 (a chain may leave a zero out).
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow sets the error, and a stop before the end means other characters follow, so "12x" is
  // refused rather than read as 12.
  if (failed != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<AccountSequence> decodeAccount(std::string_view out) {
  jsonAccountReply reply;
  // jsonUnmarshal yields an error when it fails, so a true result here means an unreadable reply.
  if (jsonUnmarshal(trimSpace(out), reply)) return std::nullopt;
  // Neither number at all: no account in this reply.
  if (reply.Account.AccountNumber.empty() && reply.Account.Sequence.empty()) return std::nullopt;
  const std::optional<std::uint64_t> accountNumber = number(reply.Account.AccountNumber);
  const std::optional<std::uint64_t> sequence = number(reply.Account.Sequence);
  // One malformed number rejects the whole account, whereas one that is absent counts as 0.
  if (!accountNumber || !sequence) return std::nullopt;
  return AccountSequence{*accountNumber, *sequence};
}

std::optional<std::uint64_t> expectedSequence(std::string_view rawLog) {
  constexpr std::string_view kExpected = "expected ";
  const std::size_t at = rawLog.find(kExpected);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = rawLog.substr(at + kExpected.size());
  std::uint64_t value = 0;
  // Trailing text is allowed here, unlike in number: "expected 7, got 5" stops at the comma and
  // gives 7. A non-digit right after the marker gives nothing.
  const auto [end, failed] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (failed != std::errc() || end == rest.data()) return std::nullopt;
  return value;
}

AccountReader::AccountReader(runnerFunc run, Checked<KeyName> keyName)
    : run_(std::move(run)), keyName_(std::move(keyName)) {}

std::variant<AccountSequence, Error> AccountReader::read() {
  // The address is stored after it has passed its checks, so a failed lookup leaves it empty and
  // the next read tries again.
  if (address_.empty()) {
    const KeyName* keyName = keyName_.value();
    if (keyName == nullptr) return *keyName_.refusal();
    const RunOutput shown = run_(ChainCommand::showKey(keyName->word()));
    if (shown.error) return makeError("account: keys show: " + shown.error->message);
    std::string address(trimSpace(shown.output));
    // The address goes back to the chain program as an argument word, so one that could be taken
    // for a flag must not be kept.
    if (address.empty() || checkArgument("address", address, ArgumentSource::fromChain)) {
      return makeError("account: no address for key " + keyName->word());
    }
    address_ = std::move(address);
  }
  const RunOutput asked = run_(ChainCommand::queryAccount(address_));
  if (asked.error) return makeError("account: " + asked.error->message);
  const std::optional<AccountSequence> account = decodeAccount(asked.output);
  if (!account) return makeError("account: unreadable reply for " + address_);
  return *account;
}

}  // namespace forgeloom
