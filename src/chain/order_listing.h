#pragma once
// The whole order listing of the chain, read page by page.
//
// The chain answers "query work orders" one page at a time: the first 100 orders in id order,
// with a non-empty "pagination.next_key" when more follow. The first run keeps the plain words,
// so a chain whose listing fits one page sees the one run it always saw. The pages after it are
// asked for by offset ("--offset N --limit L"): the printed next_key is base64 text, and many
// node releases read "--page-key" as raw bytes, so a cursor fed back as printed can seek the
// wrong key, while offsets are read the same way everywhere. The later pages ask for more
// orders each than the default page, so a node that honours the limit answers in few runs.
//
// The pages are worked as one listing, in the order given, with one entry per id. An id listed
// again, on a later page (the listing moved while it was read) or on the same one, keeps its
// first place but takes the later copy's content: the later copy is the newer word of the
// chain, and the energy sweep's own rule for an id listed twice is the same (the later listing
// wins). So an order is worked at most once per pass, however often it is listed.
//
// Each page is decoded by parseOrders, which also reads the page's "pagination.next_key".
//
// The walk is bounded by a page count and by the output cap of one run, counted over all pages.
// A walk that cannot be completed (a later run fails, a bound is passed, a page names a next
// page but holds no orders) is a poll error: a partial listing is never handed on as if whole.

#include <cstddef>
#include <optional>
#include <string>

#include "chain/orders.h"
#include "chain/runner.h"
#include "platform/process.h"

namespace forgeloom {

// Most pages one walk reads.
inline constexpr int kMaxListingPages = 1000;
// Orders asked for on each page after the first.
inline constexpr int kLaterPageLimit = 10000;
// Output of all pages together: the cap of one run of the chain program.
inline constexpr std::size_t kListingByteLimit = platform::kMaxOutputBytes;

struct OrderListing {
  enum class Failure { none, poll, parse };

  std::optional<jsonOrders> listing;  // the whole listing; absent on failure
  Failure failure = Failure::none;
  // Poll: what went wrong (for the first page, the runner's message as it stands). Parse: the
  // decoding error of the page that failed.
  std::string message;
  std::string raw;  // parse: the output of the page that failed
};

// Reads the whole listing through run. byteLimit bounds the output of all pages together.
OrderListing listOrders(const runnerFunc& run, std::size_t byteLimit = kListingByteLimit);

}  // namespace forgeloom
