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

}  // namespace forgeloom
