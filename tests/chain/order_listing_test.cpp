#include "chain/order_listing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/fake_runner.h"

namespace forgeloom {
namespace {

using testing::FakeRunner;
using testing::Words;

// One page as the chain prints it; "id:STATUS" gives an order a status, and its name as the
// spec hash too, where the text is kept (the status keeps only its meaning).
std::string page(const std::vector<std::string>& orders, const std::string& nextKey) {
  std::string out = R"({"orders":[)";
  for (std::size_t i = 0; i < orders.size(); ++i) {
    const std::string& o = orders[i];
    const std::size_t colon = o.find(':');
    const std::string id = o.substr(0, colon);
    const std::string status =
        colon == std::string::npos ? "ORDER_STATUS_OPEN" : o.substr(colon + 1);
    out += (i ? "," : "") + std::string(R"({"id":")") + id + R"(","status":")" + status +
           R"(","spec_hash":")" + status + "\"}";
  }
  out += R"(],"pagination":{"next_key":)" + (nextKey.empty() ? "null" : "\"" + nextKey + "\"") +
         R"(,"total":"0"}})";
  return out;
}

// Answers the n-th listing run with pages[n]; a run past the last page fails.
void servePages(FakeRunner& chain, std::vector<RunOutput> pages) {
  chain.reply = [pages, n = std::size_t{0}](const Words&) mutable {
    return n < pages.size() ? pages[n++] : testing::failed("", "no such page");
  };
}

std::string listed(const OrderListing& result) {
  std::string out;
  for (const jsonOrder& o : result.listing->Orders) {
    out += (out.empty() ? "" : ",") + o.Id +
           (o.SpecHash.empty() || o.SpecHash == "ORDER_STATUS_OPEN" ? "" : ":" + o.SpecHash);
  }
  return out;
}

TEST(ListOrders, OnePageIsTheSingleRunOfOldWithEachIdOnceInItsLaterCopy) {
  const struct {
    std::vector<std::string> orders;
    std::string listed;
  } cases[] = {
      {{"1", "1", "1"}, "1"},
      {{"3", "1", "3:ORDER_STATUS_PAID"}, "3:ORDER_STATUS_PAID,1"},
      {{"7", "x", "7:VERIFIED", "x:PAID", "2"}, "7:VERIFIED,x:PAID,2"},
      {{"5", "4", "6"}, "5,4,6"},
      // One order, however its number is spelled; an id past 2^64 - 1 is text.
      {{"1", "01"}, "01"},
      {{"007:ORDER_STATUS_PAID", "3", "7"}, "7,3"},
      {{"18446744073709551616", "018446744073709551616"},
       "18446744073709551616,018446744073709551616"},
  };
  for (const auto& c : cases) {
    FakeRunner chain;
    servePages(chain, {testing::succeeded(page(c.orders, ""))});
    const OrderListing result = listOrders(chain.runner());
    ASSERT_EQ(result.failure, OrderListing::Failure::none) << result.message;
    EXPECT_EQ(listed(result), c.listed);
    EXPECT_EQ(chain.calls(), (std::vector<Words>{{"query", "work", "orders"}}));
  }
}

// The listing declares "orders" alone; "pagination" is the chain's addition, and one of another
// kind than an object says nothing about further pages.
TEST(ListOrders, APaginationOfAnotherKindIsAListingWithoutPages) {
  for (const std::string pagination : {R"("abc")", "5", "[1,2]", "true", "null"}) {
    FakeRunner chain;
    servePages(chain, {testing::succeeded(R"({"orders":[{"id":"1","status":"ORDER_STATUS_OPEN"}],)"
                                          R"("pagination":)" +
                                          pagination + "}")});
    const OrderListing result = listOrders(chain.runner());
    ASSERT_EQ(result.failure, OrderListing::Failure::none) << pagination << ": " << result.message;
    EXPECT_EQ(listed(result), "1") << pagination;
    EXPECT_EQ(chain.calls().size(), 1u) << pagination;
  }
}

TEST(ListOrders, FollowsNextKeysByOffsetAndListsEachIdOnceWithItsLaterContent) {
  FakeRunner chain;
  // Order 4 moved from page 2 into page 3's reach (the listing shifted) and was verified
  // between the runs: it keeps its place and takes the later status.
  servePages(chain, {testing::succeeded(page({"1", "2"}, "Mw==")),
                     testing::succeeded(page({"3", "4"}, "NQ==")),
                     testing::succeeded(page({"4:ORDER_STATUS_VERIFIED", "5"}, ""))});
  const OrderListing result = listOrders(chain.runner());
  ASSERT_EQ(result.failure, OrderListing::Failure::none) << result.message;
  EXPECT_EQ(listed(result), "1,2,3,4:ORDER_STATUS_VERIFIED,5");
  const std::string limit = std::to_string(kLaterPageLimit);
  EXPECT_EQ(chain.calls(),
            (std::vector<Words>{{"query", "work", "orders"},
                                {"query", "work", "orders", "--offset", "2", "--limit", limit},
                                {"query", "work", "orders", "--offset", "4", "--limit", limit}}));
}

TEST(ListOrders, IdsThatAreNotPlainNumbersStillFoldAcrossPages) {
  FakeRunner chain;
  servePages(chain, {testing::succeeded(page({"b", "a"}, "x")),
                     testing::succeeded(page({"a:ORDER_STATUS_PAID", "c"}, ""))});
  const OrderListing result = listOrders(chain.runner());
  ASSERT_EQ(result.failure, OrderListing::Failure::none) << result.message;
  EXPECT_EQ(listed(result), "b,a:ORDER_STATUS_PAID,c");
}

TEST(ListOrders, ANumberSpelledAnotherWayOnALaterPageIsTheSameOrder) {
  FakeRunner chain;
  servePages(chain, {testing::succeeded(page({"1", "2"}, "Mw==")),
                     testing::succeeded(page({"0002:ORDER_STATUS_PAID", "3"}, ""))});
  const OrderListing result = listOrders(chain.runner());
  ASSERT_EQ(result.failure, OrderListing::Failure::none) << result.message;
  EXPECT_EQ(listed(result), "1,0002:ORDER_STATUS_PAID,3");
}

TEST(ListOrders, AWalkThatCannotBeCompletedIsAPollErrorAndParseErrorsKeepTheirPage) {
  const RunOutput more = testing::succeeded(page({"1"}, "Mg=="));
  struct Case {
    const char* name;
    std::vector<RunOutput> pages;
    std::size_t byteLimit;
    OrderListing::Failure failure;
    std::string message;
    std::string raw;
  };
  const Case cases[] = {
      {"first run fails",
       {testing::failed("", "exit status 1")},
       kListingByteLimit,
       OrderListing::Failure::poll,
       "exit status 1",
       ""},
      {"second run fails",
       {more, testing::failed("partial", "exit status 2")},
       kListingByteLimit,
       OrderListing::Failure::poll,
       "listing page 2: exit status 2",
       ""},
      {"page names a next page but is empty",
       {more, testing::succeeded(page({}, "Mg=="))},
       kListingByteLimit,
       OrderListing::Failure::poll,
       "listing page 2 holds no orders but names a next page",
       ""},
      {"pages together pass the byte limit",
       {more, more},
       more.output.size() + 10,
       OrderListing::Failure::poll,
       "listing larger than " + std::to_string(more.output.size() + 10) +
           " bytes over 2 pages; not read whole",
       ""},
      {"first page unreadable",
       {testing::succeeded("oops")},
       kListingByteLimit,
       OrderListing::Failure::parse,
       "invalid character 'o' looking for beginning of value",
       "oops"},
      {"later page unreadable",
       {more, testing::succeeded("[1]")},
       kListingByteLimit,
       OrderListing::Failure::parse,
       "listing page 2: json: cannot unmarshal number into Go value of type main.jsonOrder",
       "[1]"},
      {"next key of the wrong kind",
       {testing::succeeded(R"({"orders":[],"pagination":{"next_key":7}})")},
       kListingByteLimit,
       OrderListing::Failure::parse,
       "pagination: json: cannot unmarshal number into Go struct field "
       "ListingPagination.pagination.next_key of type string",
       R"({"orders":[],"pagination":{"next_key":7}})"},
  };
  for (const Case& c : cases) {
    FakeRunner chain;
    servePages(chain, c.pages);
    ListingWalk walk;
    walk.byteLimit = c.byteLimit;
    const OrderListing result = listOrders(chain.runner(), walk);
    EXPECT_FALSE(result.listing) << c.name;
    EXPECT_EQ(result.failure, c.failure) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(result.raw, c.raw) << c.name;
  }
}

TEST(ListOrders, AListingThatNeverEndsStopsAtThePageBound) {
  FakeRunner chain;
  int served = 0;
  chain.reply = [&served](const Words&) {
    ++served;
    return testing::succeeded(page({std::to_string(served)}, "k" + std::to_string(served)));
  };
  const OrderListing result = listOrders(chain.runner());
  EXPECT_EQ(result.failure, OrderListing::Failure::poll);
  EXPECT_EQ(result.message, "listing longer than 1000 pages; not read whole");
  EXPECT_EQ(served, kMaxListingPages);
}

// A node that ignores the offset answers the same page, or names the same next page, again and
// again: the walk fails at once instead of reading the page bound's worth of copies.
TEST(ListOrders, AWalkThatDoesNotMoveFails) {
  struct Case {
    std::string name;
    std::vector<RunOutput> pages;
    std::string message;
    std::size_t runs;  // none after the page that went round
  };
  const std::vector<Case> cases{
      {"the same page again",
       {testing::succeeded(page({"1", "2"}, "a2V5")), testing::succeeded(page({"1", "2"}, "a2V5"))},
       "listing page 2 repeats the page before it; the walk does not move",
       2},
      {"the same next key again",
       {testing::succeeded(page({"1", "2"}, "a2V5")), testing::succeeded(page({"3", "4"}, "a2V5"))},
       "listing page 2 names the same next page as the page before it; the walk does not move",
       2},
      // Two pages that name each other: A, B, A, B, ...
      {"next keys that go round",
       {testing::succeeded(page({"1", "2"}, "QQ==")), testing::succeeded(page({"1", "2"}, "Qg==")),
        testing::succeeded(page({"1", "2"}, "QQ==")), testing::succeeded(page({"1", "2"}, "Qg=="))},
       "listing page 3 names the same next page as listing page 1; the walk does not move",
       3},
      {"a page seen two pages before",
       {testing::succeeded(page({"1"}, "QQ==")), testing::succeeded(page({"2"}, "Qg==")),
        testing::succeeded(page({"3"}, "Qw==")), testing::succeeded(page({"1"}, "QQ=="))},
       "listing page 4 names the same next page as listing page 1; the walk does not move",
       4},
  };
  for (const Case& c : cases) {
    FakeRunner chain;
    servePages(chain, c.pages);
    const OrderListing result = listOrders(chain.runner());
    EXPECT_FALSE(result.listing) << c.name;
    EXPECT_EQ(result.failure, OrderListing::Failure::poll) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(chain.calls().size(), c.runs) << c.name;
  }
}

// The whole walk has a time bound and hears a stop: both are looked at before each later page,
// never inside a run.
TEST(ListOrders, AStopOrTheTimeBoundEndsTheWalkBetweenPages) {
  using Clock = std::chrono::steady_clock;
  const auto endless = [](FakeRunner& chain, const std::function<void(int)>& onPage) {
    chain.reply = [onPage, n = 0](const Words&) mutable {
      onPage(++n);
      return testing::succeeded(page({std::to_string(n)}, "k" + std::to_string(n)));
    };
  };
  {
    FakeRunner chain;
    bool stopped = false;
    endless(chain, [&](int n) { stopped = n == 3; });
    ListingWalk walk;
    walk.stopping = [&] { return stopped; };
    const OrderListing result = listOrders(chain.runner(), walk);
    EXPECT_EQ(result.failure, OrderListing::Failure::stopped);
    EXPECT_FALSE(result.listing);
    EXPECT_TRUE(result.message.empty());
    EXPECT_EQ(chain.calls().size(), 3u);  // the page in flight when the stop came was the last
  }
  {
    FakeRunner chain;
    Clock::time_point now{};
    // Each page takes two minutes of the clock; the bound is five minutes for the whole walk.
    endless(chain, [&](int) { now += std::chrono::minutes(2); });
    ListingWalk walk;
    walk.now = [&] { return now; };
    const OrderListing result = listOrders(chain.runner(), walk);
    EXPECT_EQ(result.failure, OrderListing::Failure::poll);
    EXPECT_EQ(result.message, "listing not read whole within 5m0s (3 pages)");
    EXPECT_EQ(chain.calls().size(), 3u);
  }
}

}  // namespace
}  // namespace forgeloom
