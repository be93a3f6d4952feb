#pragma once
// An order id as the chain gives it: an unsigned 64-bit number, travelling as decimal text.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace forgeloom {

class OrderId {
 public:
  explicit constexpr OrderId(std::uint64_t value) : value_(value) {}

  // The one reader of ids: decimal digits only (leading zeros allowed), no sign, no blanks, at
  // most 2^64 - 1. The energy store keys its entries by it, the stamp reads a submitted order's
  // id with it, and the listing's merge of pages orders by it.
  static std::optional<OrderId> parse(std::string_view text);

  constexpr std::uint64_t value() const { return value_; }
  // The decimal text without leading zeros.
  std::string text() const { return std::to_string(value_); }

  friend constexpr auto operator<=>(OrderId, OrderId) = default;

 private:
  std::uint64_t value_;
};

}  // namespace forgeloom
