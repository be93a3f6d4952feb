#pragma once
// One page of the order listing, chosen by the pagination flags of the chain's query commands:
// --limit (0 or missing: the chain's page limit), --offset, --page-key, --count-total and
// --reverse. Orders are listed in ascending id order (descending with --reverse). Each order's
// key in the store is its id as 8 bytes, most significant first; "next_key" is the next order's
// key in base64 (order 101: "AAAAAAAAAGU="), and --page-key takes the key's raw bytes, as the
// framework's command line reads it. Those bytes hold NULs for every id below 2^56, which no
// command line carries, so a listing walked from a shell pages by --offset. A page key of any
// other length than 8 bytes is refused, as is an offset together with a page key.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "chain_state.h"
#include "invocation.h"

namespace forgeloom::sim {

struct PageRequest {
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> fromId;  // the id that --page-key names
  bool countTotal = false;
  bool reverse = false;
};

struct ParsedPageRequest {
  PageRequest request;
  MaybeError error;
};

ParsedPageRequest readPageRequest(const Invocation& invocation, std::int64_t pageLimit);

// The listing text of one page, without a line feed.
std::string ListingPage(const ChainState& state, const PageRequest& request);

// The key of an order in the store: its id as 8 bytes, most significant first.
std::string orderKey(std::uint64_t id);

std::string base64(const std::string& bytes);

}  // namespace forgeloom::sim
