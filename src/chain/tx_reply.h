#pragma once
// The reply the chain program prints for a "tx" command: the result of its admission check.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_read.h"

namespace forgeloom {

struct checkTxReply {
  std::int64_t Code = 0;  // 0 is acceptance
  std::string RawLog;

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
// chain prints it), the result code of running its message there and that run's log.
struct txResultReply {
  std::string Height;
  std::string TxHash;
  std::int64_t Code = 0;
  std::string RawLog;

  static const JsonRecord<txResultReply>& jsonFields();
};

// The reply decoded, when it is a transaction reply at all: a JSON object with a height. Its
// height is "0" or another text while no block holds the transaction.
std::optional<txResultReply> decodeTxResult(std::string_view out);

// The block height of a decoded reply, or nothing when it is no number above 0.
std::optional<std::int64_t> blockHeightOf(const txResultReply& reply);

}  // namespace forgeloom
