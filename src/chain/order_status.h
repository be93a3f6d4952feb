#pragma once
// Where an order stands, as far as the loops act on it: decided once, from the status name the
// listing gives, while the listing is read.

#include <cstdint>
#include <string_view>

#include "base/json_read.h"

namespace forgeloom {

// Every name the loops do not act on (committed, submitted, a name in other letters, a name
// with a blank, a name the chain adds later) is `other`.
enum class OrderStatus : std::uint8_t { other, open, verified, paid };

// The one reader of status names: each meaning has a long and a short name, compared exactly.
OrderStatus orderStatusNamed(std::string_view name);

template <>
struct JsonText<OrderStatus> {
  static OrderStatus decide(std::string_view name) { return orderStatusNamed(name); }
};

}  // namespace forgeloom
