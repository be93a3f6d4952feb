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
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
    return makeError("invalid --" + std::string(flag) + " " + quoteGo(text) +
                     ": want a whole number of at least 0");
  }
  return std::nullopt;
}

void writeOrder(JsonWriter& w, const SimOrder& o) {
  w.beginObject().key("id").string(o.Id).key("status").string(o.Status);
  w.key("job_type").string(o.JobType).key("spec_hash").string(o.SpecHash);
  w.key("bounty_amount").string(o.BountyAmount).key("bounty_denom").string(o.BountyDenom);
  w.key("worker").string(o.Worker).endObject();
}

}  // namespace

std::string orderKey(const std::string& id) {
  return std::string(id.size() < 20 ? 20 - id.size() : 0, '0') + id;
}

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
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
  if (invocation.has("page-key")) request.key = invocation.value("page-key");
  if (request.key && !request.key->empty() && request.offset > 0) {
    parsed.error = makeError(
        "invalid request: either an offset or a page key is expected, got both (--offset " +
        std::to_string(request.offset) + ", --page-key " + quoteGo(*request.key) + ")");
    return parsed;
  }
  if (request.key && request.key->empty()) request.key.reset();
  if (request.limit == 0)
    request.limit = static_cast<std::uint64_t>(std::max<std::int64_t>(pageLimit, 1));
  request.countTotal = invocation.has("count-total");
  request.reverse = invocation.has("reverse");
  return parsed;
}

std::string ListingPage(const ChainState& state, const PageRequest& request) {
  // The store is ordered by key; ids are kept ascending, so key order is listing order.
  std::vector<const SimOrder*> ordered;
  ordered.reserve(state.Orders.size());
  for (const SimOrder& o : state.Orders) ordered.push_back(&o);
  std::stable_sort(ordered.begin(), ordered.end(), [](const SimOrder* a, const SimOrder* b) {
    return orderKey(a->Id) < orderKey(b->Id);
  });
  if (request.reverse) std::reverse(ordered.begin(), ordered.end());

  std::size_t start = 0;
  if (request.key) {
    // The first order at or past the key in the walking direction.
    while (start < ordered.size() &&
           (request.reverse ? orderKey(ordered[start]->Id) > *request.key
                            : orderKey(ordered[start]->Id) < *request.key)) {
      ++start;
    }
  } else {
    start = static_cast<std::size_t>(std::min<std::uint64_t>(request.offset, ordered.size()));
  }
  const std::size_t end = start + static_cast<std::size_t>(std::min<std::uint64_t>(
                                      request.limit, ordered.size() - start));

  JsonWriter w;
  w.beginObject().key("orders").beginList();
  for (std::size_t i = start; i < end; ++i) writeOrder(w, *ordered[i]);
  w.endList().key("pagination").beginObject().key("next_key");
  if (end < ordered.size()) {
    w.string(base64(orderKey(ordered[end]->Id)));
  } else {
    w.null();
  }
  w.key("total").string(request.countTotal ? std::to_string(ordered.size()) : "0");
  w.endObject().endObject();
  return std::string(w.bytes());
}

}  // namespace forgeloom::sim
