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

namespace forgeloom {

// One work order; every field is text, and a key missing from the listing leaves it empty.
struct jsonOrder {
  std::string Id;
  std::string Status;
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

// An order id as an unsigned decimal 64-bit number: digits only, no sign, no blanks. The one
// reader of ids: the energy store keys its entries by it, and the listing's merge of pages
// orders by it.
std::optional<std::uint64_t> parseOrderId(const std::string& id);

// An order the chain lists as verified or paid.
bool isSettled(const jsonOrder& order);

}  // namespace forgeloom
