#include "chain/order_status.h"

namespace forgeloom {

// Names are compared as views of known length: every order of a listing is read through here,
// and most names differ from these in length already.
using namespace std::string_view_literals;

OrderStatus orderStatusNamed(std::string_view name) {
  if (name == "ORDER_STATUS_OPEN"sv || name == "OPEN"sv) return OrderStatus::open;
  if (name == "ORDER_STATUS_VERIFIED"sv || name == "VERIFIED"sv) return OrderStatus::verified;
  if (name == "ORDER_STATUS_PAID"sv || name == "PAID"sv) return OrderStatus::paid;
  return OrderStatus::other;
}

}  // namespace forgeloom
