#pragma once
// What the chain answers for a transaction: the reply the chain program prints for a "tx"
// command (the result of its admission check), and the transaction as a block holds it (the
// result of running its message). Both carry the code of their outcome together with the
// module that gave it (its codespace): a code means something only within its codespace.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_read.h"

namespace forgeloom {

// The framework's own codespace: its admission check (signature, account sequence, fee) and
// its errors around a message (out of gas) answer in it.
inline constexpr std::string_view kFrameworkCodespace = "sdk";
// The framework's "account sequence mismatch".
inline constexpr std::int64_t kSequenceMismatchCode = 32;

// An outcome's code and the codespace that gave it (as the chain spells it; empty when the
// reply names none). Code 0 is success in every codespace.
struct TxCode {
  std::string codespace;
  std::int64_t code = 0;

  bool operator==(const TxCode&) const = default;
};

// Whether the code is the framework's account sequence mismatch: code 32 in codespace "sdk".
// A module's own code 32 ("work" 32, say) is something else entirely. A reply with code 32 and
// no codespace at all (older chain programs, and stand-ins that print only the code) counts as
// the framework's as well: a rejection at the admission check comes from the framework's
// codespace, the only one that answers before any module's message runs.
bool isSequenceMismatch(const TxCode& code);

struct checkTxReply {
  std::string Codespace;
  std::int64_t Code = 0;  // 0 is acceptance
  std::string RawLog;

  TxCode txCode() const { return {Codespace, Code}; }

  static const JsonRecord<checkTxReply>& jsonFields();
};

// The reply decoded from a "tx" run's output, or nothing when the output does not decode
// cleanly (not JSON, not an object, a code that is not an integer): such a reply counts as
// accepted.
std::optional<checkTxReply> decodeTxReply(std::string_view out);

// The hash a "tx" run's reply names for its transaction when the chain admitted it: a JSON
// object with a non-empty "txhash" and code 0 (a missing code is 0). Nothing otherwise: such a
// transaction cannot be looked up in its block.
std::optional<std::string> admittedTxHash(std::string_view out);

// The reply of "query tx HASH" for a transaction in a block: the block's height (text, as the
// chain prints it), the codespace and code of running its message there and that run's log.
struct txResultReply {
  std::string Height;
  std::string TxHash;
  std::string Codespace;
  std::int64_t Code = 0;
  std::string RawLog;

  TxCode txCode() const { return {Codespace, Code}; }

  static const JsonRecord<txResultReply>& jsonFields();
};

// The reply decoded, when it is a transaction reply at all: a JSON object with a height. Its
// height is "0" or another text while no block holds the transaction. A reply without a code
// keeps `missingCode` as its code.
std::optional<txResultReply> decodeTxResult(std::string_view out, std::int64_t missingCode = 0);

// The block height of a decoded reply, or nothing when it is no number above 0.
std::optional<std::int64_t> blockHeightOf(const txResultReply& reply);

}  // namespace forgeloom
