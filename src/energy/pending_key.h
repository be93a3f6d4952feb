#pragma once
// The key of a pending energy entry: its text as the state file spells it, and the order it
// names, decided when the key is made. The store makes keys from order ids (the decimal text
// without leading zeros); a file may hold any text, which is kept as it is (written back byte
// for byte) and names no order unless it reads as an id.

#include <compare>
#include <optional>
#include <string>
#include <utility>

#include "chain/order_id.h"

namespace forgeloom {

class PendingKey {
 public:
  explicit PendingKey(OrderId id) : text_(id.text()), order_(id) {}
  // A key as a file holds it (also as tests and lookups spell it).
  PendingKey(std::string text) : text_(std::move(text)), order_(OrderId::parse(text_)) {}
  PendingKey(const char* text) : PendingKey(std::string(text)) {}

  const std::string& text() const { return text_; }
  // The order the key names; none for a key that is no order id.
  const std::optional<OrderId>& order() const { return order_; }

  // In byte order of the text, as the file lists its entries (10, 100, 9).
  friend bool operator==(const PendingKey& a, const PendingKey& b) { return a.text_ == b.text_; }
  friend std::strong_ordering operator<=>(const PendingKey& a, const PendingKey& b) {
    return a.text_.compare(b.text_) <=> 0;
  }

 private:
  std::string text_;
  std::optional<OrderId> order_;
};

}  // namespace forgeloom
