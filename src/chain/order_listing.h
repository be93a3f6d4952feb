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
// The pages are worked as one listing, in the order given, with one entry per order. An order
// listed again, on a later page (the listing moved while it was read) or on the same one, keeps
// its first place but takes the later copy's content: the later copy is the newer word of the
// chain, and the energy sweep's own rule for an id listed twice is the same (the later listing
// wins). Ids that read as the same number ("1", "01") are one order, as the energy store counts
// them; other ids are told apart by their text. So an order is worked at most once per pass,
// however often, and however spelled, it is listed.
//
// Each page is decoded by parseOrders, which also reads the page's "pagination.next_key".
//
// The walk is bounded by a page count, by the output cap of one run, counted over all pages, and
// by a time for the whole walk, looked at before each later page (a run in flight keeps its own
// time limit, so the longest walk is that time and one run's limit). A walk that does not move
// is not walked on: a page that names a next_key already named in this walk (by the page before
// it, or by any earlier one: a node may go round two pages, A, B, A, B), or that is byte for byte
// the page before it, shows a node that ignores the offset, and every later page would repeat
// one already read. A walk that cannot be completed (a later run fails, a bound is passed, a page
// names a next page but holds no orders, the walk does not move) is a poll error: a partial
// listing is never handed on as if whole. A stop, looked at before each later page, ends the
// walk with no listing and no error.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
// Longest time from the first page's run to the start of a later page's run.
inline constexpr std::chrono::minutes kListingTimeLimit{5};

// The bounds of one walk and how it hears of a stop.
struct ListingWalk {
  std::size_t byteLimit = kListingByteLimit;  // output of all pages together
  std::chrono::nanoseconds timeLimit = kListingTimeLimit;
  std::function<bool()> stopping = [] { return false; };  // asked before each later page
  // The clock the time limit is measured on; replaceable so that tests need no real time.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  // The orders of an earlier listing, or null: each page takes its orders from them and reads
  // into their memory (see parseOrders). A loop that lists every few seconds hands its listing
  // back after each pass.
  std::vector<jsonOrder>* memory = nullptr;
};

struct OrderListing {
  enum class Failure { none, poll, parse, stopped };

  std::optional<jsonOrders> listing;  // the whole listing; absent on failure
  Failure failure = Failure::none;
  // Poll: what went wrong (for the first page, the runner's message as it stands). Parse: the
  // decoding error of the page that failed.
  std::string message;
  std::string raw;  // parse: the output of the page that failed
};

// Reads the whole listing through run, within the walk's bounds.
OrderListing listOrders(const runnerFunc& run, const ListingWalk& walk = {});

}  // namespace forgeloom
