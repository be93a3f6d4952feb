#include "chain/order_listing.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/duration.h"

namespace forgeloom {
namespace {

struct ListingPagination {
  std::string NextKey;

  static const JsonRecord<ListingPagination>& jsonFields() {
    static const JsonRecord<ListingPagination> record{
        "ListingPagination", {field<&ListingPagination::NextKey>("next_key")}};
    return record;
  }
};

// One page as the chain prints it: the orders and the pointer to the next page.
struct ListingPage {
  std::vector<jsonOrder> Orders;
  ListingPagination Pagination;

  static const JsonRecord<ListingPage>& jsonFields() {
    static const JsonRecord<ListingPage> record{
        "ListingPage",
        {field<&ListingPage::Orders>("orders"), field<&ListingPage::Pagination>("pagination")}};
    return record;
  }
};

struct DecodedPage {
  std::optional<ListingPage> page;
  MaybeError error;
};

// One decoding in the ordinary case. The listing's two forms are read as parseOrders reads them;
// a bare list has no pagination, and an object whose orders read well but whose pagination does
// not is refused: where the next page starts would be a guess.
DecodedPage decodePage(std::string_view out) {
  ListingPage page;
  MaybeError pageError = jsonUnmarshal(out, page);
  if (!pageError) return {std::move(page), std::nullopt};
  jsonOrders object;
  if (!jsonUnmarshal(out, object)) {
    return {std::nullopt, makeError("pagination: " + pageError->message)};
  }
  std::vector<jsonOrder> bare;
  if (MaybeError error = jsonUnmarshal(out, bare)) return {std::nullopt, std::move(error)};
  return {ListingPage{std::move(bare), {}}, std::nullopt};
}

std::optional<std::uint64_t> decimalId(const std::string& id) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
  if (ec != std::errc{} || end != id.data() + id.size() || id.empty()) return std::nullopt;
  return value;
}

// The orders of all pages so far. A chain lists ids in ascending order, so a page whose ids all
// lie above every id seen is appended as it stands; only a page that breaks that (the listing
// moved under the walk, or ids that are not plain numbers) is merged through an index by id.
class PageMerger {
 public:
  void add(std::vector<jsonOrder> page) {
    if (!indexed_ && allAboveSeen(page)) {
      for (jsonOrder& order : page) orders_.push_back(std::move(order));
      return;
    }
    if (!indexed_) {
      for (std::size_t i = 0; i < orders_.size(); ++i) index_.try_emplace(orders_[i].Id, i);
      indexed_ = true;
    }
    std::vector<std::pair<std::string, std::size_t>> added;
    for (jsonOrder& order : page) {
      const auto known = index_.find(order.Id);
      if (known != index_.end()) {
        orders_[known->second] = std::move(order);
        continue;
      }
      added.emplace_back(order.Id, orders_.size());
      orders_.push_back(std::move(order));
    }
    // A page's own repeats stay as the chain gave them; only later pages fold into them.
    for (auto& [id, at] : added) index_.try_emplace(std::move(id), at);
  }

  std::vector<jsonOrder> take() { return std::move(orders_); }

 private:
  // Every id of the page is a decimal number above every id of the pages before.
  bool allAboveSeen(const std::vector<jsonOrder>& page) {
    std::uint64_t highest = highest_;
    for (const jsonOrder& order : page) {
      const std::optional<std::uint64_t> id = decimalId(order.Id);
      if (!id || (!orders_.empty() && *id <= highest_)) return false;
      highest = std::max(highest, *id);
    }
    highest_ = highest;
    return true;
  }

  std::vector<jsonOrder> orders_;
  bool indexed_ = false;
  std::unordered_map<std::string, std::size_t> index_;
  std::uint64_t highest_ = 0;  // of the orders so far, while no index is kept
};

OrderListing pollFailure(std::string message) {
  OrderListing result;
  result.failure = OrderListing::Failure::poll;
  result.message = std::move(message);
  return result;
}

OrderListing parseFailure(std::string message, std::string raw) {
  OrderListing result;
  result.failure = OrderListing::Failure::parse;
  result.message = std::move(message);
  result.raw = std::move(raw);
  return result;
}

std::string pageName(int page) {
  return "listing page " + std::to_string(page);
}

}  // namespace

OrderListing listOrders(const runnerFunc& run, const ListingWalk& walk) {
  PageMerger merged;
  std::size_t offset = 0;  // positions listed so far, repeats included
  std::size_t bytes = 0;
  const auto started = walk.now();
  std::string previousKey;   // of the page before
  std::string previousPage;  // its output
  for (int page = 1;; ++page) {
    std::vector<std::string> words{"query", "work", "orders"};
    if (page > 1) {
      if (walk.stopping()) {
        OrderListing stopped;
        stopped.failure = OrderListing::Failure::stopped;
        return stopped;
      }
      if (walk.now() - started >= walk.timeLimit) {
        return pollFailure("listing not read whole within " + formatDuration(walk.timeLimit) +
                           " (" + std::to_string(page - 1) + " pages)");
      }
      words.insert(words.end(), {"--offset", std::to_string(offset), "--limit",
                                 std::to_string(kLaterPageLimit)});
    }
    RunOutput answer = run(words);
    if (answer.error) {
      if (page == 1) return pollFailure(answer.error->message);
      return pollFailure(pageName(page) + ": " + answer.error->message);
    }
    bytes += answer.output.size();
    if (bytes > walk.byteLimit) {
      return pollFailure("listing larger than " + std::to_string(walk.byteLimit) + " bytes over " +
                         std::to_string(page) + " pages; not read whole");
    }
    if (page > 1 && answer.output == previousPage) {
      return pollFailure(pageName(page) + " repeats the page before it; the walk does not move");
    }
    DecodedPage decoded = decodePage(answer.output);
    if (!decoded.page) {
      if (page == 1) return parseFailure(decoded.error->message, std::move(answer.output));
      return parseFailure(pageName(page) + ": " + decoded.error->message, std::move(answer.output));
    }
    ListingPage& listed = *decoded.page;
    const std::size_t count = listed.Orders.size();
    offset += count;
    merged.add(std::move(listed.Orders));
    if (listed.Pagination.NextKey.empty()) break;
    if (count == 0) {
      return pollFailure(pageName(page) + " holds no orders but names a next page");
    }
    if (listed.Pagination.NextKey == previousKey) {
      return pollFailure(pageName(page) +
                         " names the same next page as the page before it; the walk does not move");
    }
    if (page == kMaxListingPages) {
      return pollFailure("listing longer than " + std::to_string(kMaxListingPages) +
                         " pages; not read whole");
    }
    previousKey = std::move(listed.Pagination.NextKey);
    previousPage = std::move(answer.output);
  }
  OrderListing result;
  result.listing = jsonOrders{merged.take()};
  return result;
}

}  // namespace forgeloom
