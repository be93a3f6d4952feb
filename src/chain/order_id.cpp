/*
 * Turns decimal text into a 64-bit order id, or nothing.
 */
#include "chain/order_id.h"

#include <limits>

namespace forgeloom {

std::optional<OrderId> OrderId::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow wraps silently: after 1844674407370955161,
    // digit 5 passes and 6 is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;  // past 2^64 - 1
    value = value * 10 + digit;
  }
  return OrderId(value);
}

}  // namespace forgeloom
