#include "chain/order_listing.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/duration.h"

namespace forgeloom {
namespace {

// The key an order is merged by: an id that reads as a number is that number ("1" and "01" are
// one order, as the energy store counts them), any other id its text. A number's key is its
// decimal digits without leading zeros, which no other id's text can be (a text key is never a
// plain decimal number up to 2^64 - 1).
std::string mergeKey(const std::string& id) {
  const std::optional<OrderId> number = OrderId::parse(id);
  return number ? number->text() : id;
}

// The orders of all pages so far, one entry per order. A chain lists ids in ascending order, so a
// page whose ids rise and all lie above every id seen is appended as it stands; only a page that
// breaks that (the listing moved under the walk, an id listed twice, ids that are not plain
// numbers) is merged through an index by merge key.
class PageMerger {
 public:
  // expected: about how many orders the whole listing holds (the last one's count), so that a
  // listing of many pages is not regrown page by page.
  explicit PageMerger(std::size_t expected) : expected_(expected) {}

  void add(std::vector<jsonOrder> page) {
    if (!indexed_ && allAboveSeen(page)) {
      if (orders_.empty()) {
        orders_ = std::move(page);  // the first page, or the one page of a short listing
        return;
      }
      if (orders_.capacity() < orders_.size() + page.size()) {
        orders_.reserve(std::max(expected_, orders_.size() + page.size()));
      }
      orders_.insert(orders_.end(), std::make_move_iterator(page.begin()),
                     std::make_move_iterator(page.end()));
      return;
    }
    if (!indexed_) {
      for (std::size_t i = 0; i < orders_.size(); ++i) {
        index_.try_emplace(mergeKey(orders_[i].Id), i);
      }
      indexed_ = true;
    }
    for (jsonOrder& order : page) {
      const auto [known, added] = index_.try_emplace(mergeKey(order.Id), orders_.size());
      if (added) {
        orders_.push_back(std::move(order));
      } else {
        orders_[known->second] = std::move(order);
      }
    }
  }

  std::vector<jsonOrder> take() { return std::move(orders_); }

 private:
  // Every id of the page is a decimal number above the one before it, the first above every id
  // of the pages before.
  bool allAboveSeen(const std::vector<jsonOrder>& page) {
    OrderId highest = highest_;
    bool any = !orders_.empty();
    for (const jsonOrder& order : page) {
      const std::optional<OrderId> id = OrderId::parse(order.Id);
      if (!id || (any && *id <= highest)) return false;
      highest = *id;
      any = true;
    }
    highest_ = highest;
    return true;
  }

  const std::size_t expected_;
  std::vector<jsonOrder> orders_;
  bool indexed_ = false;
  std::unordered_map<std::string, std::size_t> index_;  // by mergeKey
  OrderId highest_{0};  // of the orders so far, while no index is kept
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
  PageMerger merged(walk.memory != nullptr ? walk.memory->size() : 0);
  std::size_t offset = 0;  // positions listed so far, repeats included
  std::size_t bytes = 0;
  const auto started = walk.now();
  // Every next page named so far, with the page that named it: a node that ignores the offset may
  // go round two or more pages (next keys A, B, A, ...), and a page seen again names its next key
  // again.
  std::unordered_map<std::string, int> namedBy;
  std::string previousPage;  // the output of the page before
  for (int page = 1;; ++page) {
    ChainCommand command = ChainCommand::listOrders();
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
      command = ChainCommand::listOrders(offset, kLaterPageLimit);
    }
    RunOutput answer = run(command);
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
    ParsedOrders decoded = walk.memory != nullptr ? parseOrders(answer.output, *walk.memory)
                                                  : parseOrders(answer.output);
    if (!decoded.listing) {
      if (page == 1) return parseFailure(decoded.error->message, std::move(answer.output));
      return parseFailure(pageName(page) + ": " + decoded.error->message, std::move(answer.output));
    }
    const std::size_t count = decoded.listing->Orders.size();
    offset += count;
    merged.add(std::move(decoded.listing->Orders));
    if (decoded.nextKey.empty()) break;
    if (count == 0) {
      return pollFailure(pageName(page) + " holds no orders but names a next page");
    }
    const auto [named, fresh] = namedBy.try_emplace(decoded.nextKey, page);
    if (!fresh) {
      return pollFailure(
          pageName(page) + " names the same next page as " +
          (named->second == page - 1 ? "the page before it" : pageName(named->second)) +
          "; the walk does not move");
    }
    if (page == kMaxListingPages) {
      return pollFailure("listing longer than " + std::to_string(kMaxListingPages) +
                         " pages; not read whole");
    }
    previousPage = std::move(answer.output);
  }
  OrderListing result;
  result.listing = jsonOrders{merged.take()};
  return result;
}

}  // namespace forgeloom
