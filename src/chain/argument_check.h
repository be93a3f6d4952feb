#pragma once
// The check of a value the chain gave (an order id from the listing, a transaction hash) before
// it is handed back to the chain program as an argument word; the rule is base/argument_word.h.
// The operator's values are checked once, as they enter (base/argument_value.h).

#include <string_view>

#include "base/argument_word.h"
#include "base/error.h"

namespace forgeloom {

// The error for a value that may not be passed on, naming it: `name` "value" fault; not passed
// on.
inline MaybeError checkArgument(std::string_view name, std::string_view value,
                                ArgumentSource source) {
  const std::optional<std::string> fault = argumentFault(value, source);
  if (!fault) return std::nullopt;
  return Error{refusedArgumentText(name, value, *fault)};
}

}  // namespace forgeloom
