// The simulated chain's listing comes in pages, as a node's does, and the worker's walk reads it
// whole.
#include <cstdint>
#include <string>
#include <vector>

#include "chain/order_listing.h"
#include "sim_fixture.h"
#include "support/fake_runner.h"

namespace forgeloom::sim::testing {
namespace {

struct Page {
  std::string ids;  // first..last, or empty
  std::string nextKey;
  std::string total;
};

struct PageInfo {
  std::string NextKey;
  std::string Total;
  static const JsonRecord<PageInfo>& jsonFields() {
    static const JsonRecord<PageInfo> record{
        "PageInfo", {field<&PageInfo::NextKey>("next_key"), field<&PageInfo::Total>("total")}};
    return record;
  }
};

struct Listing {
  std::vector<jsonOrder> Orders;
  PageInfo Pagination;
  static const JsonRecord<Listing>& jsonFields() {
    static const JsonRecord<Listing> record{
        "Listing", {field<&Listing::Orders>("orders"), field<&Listing::Pagination>("pagination")}};
    return record;
  }
};

// The page's orders as "first..last" and its pagination, read with the worker's decoder.
Page pageOf(const SimOutcome& outcome) {
  Listing listing;
  const MaybeError error = jsonUnmarshal(outcome.out, listing);
  EXPECT_FALSE(error) << outcome.out;
  Page page{"", listing.Pagination.NextKey, listing.Pagination.Total};
  if (!listing.Orders.empty())
    page.ids = listing.Orders.front().Id + ".." + listing.Orders.back().Id;
  return page;
}

class Pages : public SimTest {
 protected:
  SimOutcome query(const Words& extra) {
    Words words{"query", "work",       "orders",       "--home",   home(), "--node",
                "n",     "--chain-id", "velmoradev-1", "--output", "json"};
    words.insert(words.end(), extra.begin(), extra.end());
    return run(words);
  }
};

// The key of an order as the store holds it: 8 bytes, most significant first.
std::string keyOf(std::uint64_t id) {
  std::string key(8, '\0');
  for (int i = 7; i >= 0; --i, id >>= 8) key[static_cast<std::size_t>(i)] = static_cast<char>(id);
  return key;
}

TEST_F(Pages, TheListingPagesByLimitOffsetAndRawKey) {
  init({"--initial-orders", "250"});
  struct Case {
    Words flags;
    std::string ids, nextKey, total;
  };
  // next_key is the base64 of the next order's key, as a node prints it.
  const std::string key101 = "AAAAAAAAAGU=";
  const Case cases[] = {
      {{}, "1..100", key101, "0"},
      {{"--count-total"}, "1..100", key101, "250"},
      {{"--offset", "100", "--limit", "1000"}, "101..250", "", "0"},
      {{"--offset", "240", "--limit", "0"}, "241..250", "", "0"},
      {{"--offset", "900"}, "", "", "0"},
      {{"--page-key", keyOf(101), "--limit", "50"}, "101..150", "AAAAAAAAAJc=", "0"},
      {{"--page-key", ""}, "1..100", key101, "0"},
      // Eight bytes without a NUL, all a command line can carry, name an id past every order.
      {{"--page-key", "zzzzzzzz"}, "", "", "0"},
      {{"--reverse", "--limit", "3"}, "250..248", "AAAAAAAAAPc=", "0"},
      {{"--reverse", "--page-key", keyOf(5)}, "5..1", "", "0"},
  };
  for (const Case& c : cases) {
    const SimOutcome outcome = query(c.flags);
    std::string name = c.flags.empty() ? "(no flags)" : "";
    for (const std::string& flag : c.flags) name += (name.empty() ? "" : " ") + flag;
    ASSERT_EQ(outcome.exitStatus, 0) << name << ": " << outcome.err;
    const Page page = pageOf(outcome);
    EXPECT_EQ(page.ids, c.ids) << name;
    EXPECT_EQ(page.nextKey, c.nextKey) << name;
    EXPECT_EQ(page.total, c.total) << name;
  }
}

TEST_F(Pages, BadPaginationIsRefusedWithItsReason) {
  init({"--initial-orders", "3"});
  const struct {
    Words flags;
    std::string error;
  } cases[] = {
      {{"--offset", "2", "--page-key", keyOf(2)},
       "invalid request: either an offset or a page key is expected, got both"},
      // The key as printed, and a key of 20 decimal digits.
      {{"--page-key", "AAAAAAAAAAI="},
       "invalid --page-key \"AAAAAAAAAAI=\": want the 8 raw bytes of an order's key, got 12"},
      {{"--page-key", "00000000000000000002"}, "got 20"},
      {{"--limit", "-1"}, "invalid --limit \"-1\": want a whole number of at least 0"},
      {{"--offset", "x"}, "invalid --offset \"x\": want a whole number of at least 0"},
  };
  for (const auto& c : cases) {
    const SimOutcome outcome = query(c.flags);
    EXPECT_EQ(outcome.exitStatus, 1) << c.flags[0];
    EXPECT_EQ(outcome.out, "") << c.flags[0];
    EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
  }
}

TEST_F(Pages, InitSetsThePageLimitAndTheWorkersWalkReadsEveryPage) {
  init({"--initial-orders", "250", "--page-limit", "30"});
  EXPECT_EQ(pageOf(query({})).ids, "1..30");
  const SimOutcome refused = run({"sim", "init", "--home", home(), "--force", "--page-limit", "0"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.err.find("--page-limit must be at least 1"), std::string::npos);

  // Pages that ask for no more than the chain's page at a time, so the walk takes many.
  int runs = 0;
  const runnerFunc chain = forgeloom::testing::byWords([&](const std::vector<std::string>& words) {
    ++runs;
    Words extra(words.begin() + 3, words.end());
    for (std::string& word : extra) {
      if (word == std::to_string(kLaterPageLimit)) word = "30";
    }
    const SimOutcome outcome = query(extra);
    return RunOutput{outcome.out, outcome.exitStatus == 0 ? MaybeError{} : makeError(outcome.err),
                     std::nullopt};
  });
  const OrderListing listed = listOrders(chain);
  ASSERT_TRUE(listed.listing) << listed.message;
  ASSERT_EQ(listed.listing->Orders.size(), 250u);
  for (std::size_t i = 0; i < 250; ++i) {
    EXPECT_EQ(listed.listing->Orders[i].Id, std::to_string(i + 1));
  }
  EXPECT_EQ(runs, 9);
}

TEST_F(Pages, WithItsDefaultsATenMinuteDemoListsMoreThanOnePage) {
  ASSERT_EQ(run({"sim", "init", "--home", home()}).exitStatus, 0);
  const std::string address = addressForKey("validator");
  // A worker that makes one transaction a block (one a second, each in the next block): records
  // the energy of its settled orders, submits what it committed, commits to open proofs.
  for (int second = 0; second < 600; ++second) {
    now_ += 1000;
    ASSERT_EQ(query({}).exitStatus, 0);  // the chain moves on when it is run
    const ChainState chain = state();
    for (const SimOrder& o : chain.Orders) {
      const bool ours = o.Worker == address;
      if (ours && (o.Status == kStatusVerified || o.Status == kStatusPaid) &&
          chain.Energy.count(o.Id) == 0) {
        broadcast({"energy", "record", o.Id, address, "12", std::string(64, 'a')});
        break;
      }
      if (ours && o.Status == kStatusCommitted) {
        broadcast({"work", "submit-result", o.Id, sha256HexBytes(o.SpecHash + ":validator")});
        break;
      }
      if (o.Status == kStatusOpen && o.JobType == kJobZkProof) {
        broadcast({"work", "commit-work", o.Id, "100nulox"});
        break;
      }
    }
  }
  const ChainState chain = state();
  EXPECT_GT(chain.Energy.size(), 20u);
  EXPECT_GT(chain.Orders.size(), 100u);
  EXPECT_EQ(pageOf(query({})).nextKey.empty(), false);
}

}  // namespace
}  // namespace forgeloom::sim::testing
