#pragma once
// Work orders as the chain lists them, the listing's two accepted forms, and which orders the
// loops act on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_read.h"
#include "chain/order_id.h"
#include "chain/order_status.h"

namespace forgeloom {

// One work order; every field but the status is text, and a key missing from the listing leaves
// it empty (the status `other`). The status is read from its name and kept as what it means.
struct jsonOrder {
  std::string Id;
  OrderStatus Status = OrderStatus::other;
  std::string JobType;
  std::string SpecHash;
  std::string BountyAmount;
  std::string BountyDenom;
  // The address the chain gave the order to, where the listing names it (a node lists it from
  // the commit on; empty while the order is open). Only text fills it: a value of another kind
  // is passed over as an undeclared key's is, so a listing that reads without the key reads with
  // it too.
  std::string Worker;

  static const JsonRecord<jsonOrder>& jsonFields();
};

struct jsonOrders {
  std::vector<jsonOrder> Orders;

  static const JsonRecord<jsonOrders>& jsonFields();
};

// A parsed listing, or (listing absent) the error of the last form tried.
struct ParsedOrders {
  std::optional<jsonOrders> listing;
  MaybeError error;
  // The object form's "pagination.next_key": where the next page of the listing starts; empty
  // when the listing names no next page.
  std::string nextKey;
};

// Reads the listing run's output: an object holding "orders" first, else a bare list of orders.
// The object form may carry the chain's "pagination" object; its "next_key" is read as text
// (another kind there is an error, "pagination: " and the decoder's message: where the next
// page starts would be a guess). A "pagination" of another kind than an object is ignored, as
// every key the listing does not declare is, and the listing then has no further page.
ParsedOrders parseOrders(std::string_view out);
// As above, the orders taken from the back of spare, the orders of an earlier listing, and read
// into their memory (see jsonUnmarshal); spare keeps what the page did not take.
ParsedOrders parseOrders(std::string_view out, std::vector<jsonOrder>& spare);

// An open order whose job is a zero-knowledge proof.
bool isOpenZK(const jsonOrder& order);

// An order the chain lists as verified or paid.
bool isSettled(const jsonOrder& order);

}  // namespace forgeloom
