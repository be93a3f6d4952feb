#pragma once
// The worker key's account as the chain keeps it: its account number and the sequence its next
// transaction must carry. A client that signs with these itself ("--offline --account-number N
// --sequence S": the chain program reads the two flags only together with --offline, and then
// still broadcasts) can have many transactions of one key admitted before a block, where the
// chain program left alone signs every one with the sequence of the last block.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/argument_value.h"
#include "base/error.h"
#include "chain/runner.h"

namespace forgeloom {

struct AccountSequence {
  std::uint64_t accountNumber = 0;
  std::uint64_t sequence = 0;

  bool operator==(const AccountSequence&) const = default;
};

// The account of a "query auth account ADDRESS" reply: {"account":{"account_number":"1",
// "sequence":"3",...}} (numbers as text, as the chain prints them; a missing one is 0), or
// nothing when the reply is not such an object.
std::optional<AccountSequence> decodeAccount(std::string_view out);

// The sequence the chain expected, from the log of its sequence mismatch ("account sequence
// mismatch, expected 7, got 5: incorrect account sequence"), or nothing when the log names none.
std::optional<std::uint64_t> expectedSequence(std::string_view rawLog);

// Reads the key's account through `run`: its address ("keys show NAME --address", once), then
// "query auth account ADDRESS".
class AccountReader {
 public:
  AccountReader(runnerFunc run, Checked<KeyName> keyName);
  std::variant<AccountSequence, Error> read();

 private:
  runnerFunc run_;
  Checked<KeyName> keyName_;
  std::string address_;  // once known
};

}  // namespace forgeloom
