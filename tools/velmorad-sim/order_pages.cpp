/*
 * Answers order listings one page at a time. readPageRequest turns the paging flags into a
 * PageRequest, and ListingPage sorts the orders by id, picks the start by offset or by key, and
 * writes the page as JSON. An order's key is its id as 8 big-endian bytes; orderKey and idOfKey
 * convert between the two, and base64 makes the key printable as next_key.
 */
#include "order_pages.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/json_write.h"
#include "base/quote.h"

namespace forgeloom::sim {
namespace {

MaybeError readCount(const Invocation& invocation, const char* flag, std::uint64_t& target) {
  if (!invocation.has(flag)) return std::nullopt;
  const std::string text = invocation.value(flag);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), target);
  // Each test catches something else: from_chars reports "-1" and numbers beyond 64 bits as
  // errors, but reads "12x" as 12 and stops at the 'x', which only the end pointer shows.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
    return makeError("invalid --" + std::string(flag) + " " + quoteGo(text) +
                     ": want a whole number of at least 0");
  }
  return std::nullopt;
}

constexpr std::size_t kKeySize = 8;

// The order's id as a number; the simulator writes every id as decimal digits.
std::uint64_t idOf(const SimOrder& o) {
  std::uint64_t id = 0;
  std::from_chars(o.Id.data(), o.Id.data() + o.Id.size(), id);
  return id;
}

// The id that a key of kKeySize bytes holds.
std::uint64_t idOfKey(const std::string& key) {
  std::uint64_t id = 0;
  for (const char byte : key) id = (id << 8) | static_cast<unsigned char>(byte);
  return id;
}

// Needs request.offset to be read already, since it refuses a key next to an offset. An explicit
// offset of 0 does not conflict.
MaybeError readPageKey(const Invocation& invocation, PageRequest& request) {
  if (!invocation.has("page-key")) return std::nullopt;
  const std::string key = invocation.value("page-key");
  if (key.empty()) return std::nullopt;  // as if not given
  if (request.offset > 0) {
    return makeError(
        "invalid request: either an offset or a page key is expected, got both (--offset " +
        std::to_string(request.offset) + ", --page-key " + quoteGo(key) + ")");
  }
  if (key.size() != kKeySize) {
    return makeError("invalid --page-key " + quoteGo(key) + ": want the " +
                     std::to_string(kKeySize) + " raw bytes of an order's key, got " +
                     std::to_string(key.size()) +
                     " (next_key is their base64, and a key below 2^56 holds NUL bytes that a "
                     "command line cannot carry: page by --offset)");
  }
  request.fromId = idOfKey(key);
  return std::nullopt;
}

void writeOrder(JsonWriter& w, const SimOrder& o) {
  w.beginObject().key("id").string(o.Id).key("status").string(o.Status);
  w.key("job_type").string(o.JobType).key("spec_hash").string(o.SpecHash);
  w.key("bounty_amount").string(o.BountyAmount).key("bounty_denom").string(o.BountyDenom);
  w.key("worker").string(o.Worker).endObject();
}

}  // namespace

std::string orderKey(std::uint64_t id) {
  std::string key(kKeySize, '\0');
  // Fills from the last byte backwards, lowest bits first: id 258 gives six zero bytes, then 1 and
  // 2, and idOfKey turns them back into 258.
  for (std::size_t i = kKeySize; i-- > 0; id >>= 8) key[i] = static_cast<char>(id & 0xff);
  return key;
}

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes make 24 bits, read out as four groups of six. The two bytes 1 and 2 give the
    // chunk 0x010200, so the groups are 0, 16 and 8, and '=' stands for the missing third byte:
    // "AQI=".
    std::uint32_t chunk = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

ParsedPageRequest readPageRequest(const Invocation& invocation, std::int64_t pageLimit) {
  ParsedPageRequest parsed;
  PageRequest& request = parsed.request;
  if (MaybeError error = readCount(invocation, "limit", request.limit)) {
    parsed.error = error;
    return parsed;
  }
  if (MaybeError error = readCount(invocation, "offset", request.offset)) {
    parsed.error = error;
    return parsed;
  }
  if (MaybeError error = readPageKey(invocation, request)) {
    parsed.error = error;
    return parsed;
  }
  // A limit of 0 counts as not given. The floor of 1 keeps every page moving: an empty page would
  // name its own first order as next_key again.
  if (request.limit == 0)
    request.limit = static_cast<std::uint64_t>(std::max<std::int64_t>(pageLimit, 1));
  request.countTotal = invocation.has("count-total");
  request.reverse = invocation.has("reverse");
  return parsed;
}

std::string ListingPage(const ChainState& state, const PageRequest& request) {
  // The store is ordered by key, and big-endian keys sort as their ids do.
  std::vector<const SimOrder*> ordered;
  ordered.reserve(state.Orders.size());
  for (const SimOrder& o : state.Orders) ordered.push_back(&o);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const SimOrder* a, const SimOrder* b) { return idOf(*a) < idOf(*b); });
  if (request.reverse) std::reverse(ordered.begin(), ordered.end());

  std::size_t start = 0;
  if (request.fromId) {
    // The first order at or past the key in the walking direction.
    const std::uint64_t from = *request.fromId;
    // The key's own order may have been pruned meanwhile. With ids 1, 2 and 5 and a key for 3, the
    // forward walk starts at 5 and the reverse walk at 2.
    while (start < ordered.size() &&
           (request.reverse ? idOf(*ordered[start]) > from : idOf(*ordered[start]) < from)) {
      ++start;
    }
  } else {
    // An offset past the end gives an empty list and a null next_key, not an error.
    start = static_cast<std::size_t>(std::min<std::uint64_t>(request.offset, ordered.size()));
  }
  // The limit is capped by what is left before it is added, so a huge one cannot wrap around: 5
  // orders from start 4 end at 5.
  const std::size_t end = start + static_cast<std::size_t>(std::min<std::uint64_t>(
                                      request.limit, ordered.size() - start));

  JsonWriter w;
  w.beginObject().key("orders").beginList();
  for (std::size_t i = start; i < end; ++i) writeOrder(w, *ordered[i]);
  w.endList().key("pagination").beginObject().key("next_key");
  // next_key names the first order not shown, and the next page includes it. Ids 1 to 5 with limit
  // 2 show 1 and 2 and point to 3; in reverse they show 5 and 4 and also point to 3.
  if (end < ordered.size()) {
    w.string(base64(orderKey(idOf(*ordered[end]))));
  } else {
    w.null();
  }
  // The total counts all listed orders, not this page, and is written as text; "0" also stands for
  // a count that was not asked for.
  w.key("total").string(request.countTotal ? std::to_string(ordered.size()) : "0");
  w.endObject().endObject();
  return std::string(w.bytes());
}

}  // namespace forgeloom::sim
