// `forgeloom run` against a chain whose order listing comes in pages.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "e2e/harness.h"

namespace forgeloom::e2e {
namespace {

// Builds one order as a JSON object, with id and amount as strings. The arguments are joined in
// without escaping, so they must hold no quotes or backslashes.
std::string order(int id, const std::string& status, const std::string& job = "JOB_ZK_PROOF") {
  return R"({"id":")" + std::to_string(id) + R"(","status":")" + status + R"(","job_type":")" +
         job + R"(","spec_hash":"ab","bounty_amount":"5","bounty_denom":"nulox"})";
}

// Moves on by one character after each match, so overlapping matches count: "aa" is found twice in
// "aaa".
std::size_t countOf(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

class ListingPages : public ChainTest {
 protected:
  // Orders 1..count, paid work of others, except `open` listed with `status` as a proof job;
  // the scripted chain serves it in pages of at most 100.
  void serveListing(int count, const std::vector<int>& open, const std::string& status) {
    std::string lines;
    for (int id = 1; id <= count; ++id) {
      const bool ours = std::find(open.begin(), open.end(), id) != open.end();
      // Each order takes one line of the file, in rising id order, so an id also gives its place
      // in the listing.
      lines += (ours ? order(id, status) : order(id, "ORDER_STATUS_PAID", "JOB_INFERENCE")) + "\n";
    }
    // Replaced whole, so a listing run never reads half a file.
    const std::filesystem::path next = chainDir_ / "listing.next";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rename.
    std::ofstream(next, std::ios::binary | std::ios::trunc) << lines;
    std::filesystem::rename(next, chainDir_ / "query-work-orders.listing");
  }

  // The runs whose words begin with head.
  std::vector<Words> callsOf(const Words& head) const {
    std::vector<Words> found;
    for (const Words& call : calls()) {
      // The length is tested first because std::equal reads head.size() words from call, which may
      // have fewer.
      if (call.size() >= head.size() && std::equal(head.begin(), head.end(), call.begin())) {
        found.push_back(call);
      }
    }
    return found;
  }
};

const Words kQuery{"query", "work", "orders"};
const Words kQueryFlags{"--node", "tcp://127.0.0.1:26660", "--chain-id", "velmoradev-1", "--output",
                        "json"};

// Whole runs are compared word by word, so the extra flags must stand between the query and the
// common flags.
Words listingRun(const Words& extra) {
  Words words = kQuery;
  words.insert(words.end(), extra.begin(), extra.end());
  words.insert(words.end(), kQueryFlags.begin(), kQueryFlags.end());
  return words;
}

// With pages of 100, the 250 orders fall into 1 to 100, 101 to 200 and 201 to 250, so the open
// ones are all on the third page.
TEST_F(ListingPages, OpenOrdersPastTheFirstPageAreWorkedAndPagesFollowByOffset) {
  serveListing(250, {248, 249, 250}, "ORDER_STATUS_OPEN");
  auto worker = start({"run", "-poll", "1h", "-worker", "w", "-home", "H", "-energy=false"});
  ASSERT_TRUE(worker->waitForOutContaining("for order 250\n"));
  const Finished result = worker->stop();

  std::vector<std::string> committed;
  for (const Words& call : callsOf({"tx"})) {
    // In a tx run, word 2 is the action and word 3 the order id.
    if (call[2] == "commit-work") committed.push_back(call[3]);
  }
  EXPECT_EQ(committed, (std::vector<std::string>{"248", "249", "250"})) << result.out;
  // The offset grows by the 100 orders received, not by the 10000 asked for. The poll of one hour
  // keeps a second pass from adding runs to this list.
  EXPECT_EQ(callsOf(kQuery),
            (std::vector<Words>{listingRun({}), listingRun({"--offset", "100", "--limit", "10000"}),
                                listingRun({"--offset", "200", "--limit", "10000"})}));
}

TEST_F(ListingPages, AListingOfOnePageIsOneRunPerPass) {
  respond("query-work-orders", "{\"orders\":[" + order(3, "ORDER_STATUS_OPEN") +
                                   "],\"pagination\":{\"next_key\":null,\"total\":\"1\"}}");
  auto worker = start({"run", "-poll", "0", "-worker", "w", "-home", "H", "-energy=false"});
  ASSERT_TRUE(worker->waitForOut(
      [](const std::string& out) { return countOf(out, "for order 3\n") >= 2; }));
  worker->stop();
  const std::vector<Words> queries = callsOf(kQuery);
  // Without this check the loop below would pass on an empty list. Two or more queries, each
  // without an offset, show that a null next_key ends the walk.
  ASSERT_GE(queries.size(), 2u);
  for (const Words& query : queries) EXPECT_EQ(query, listingRun({}));
}

TEST_F(ListingPages, AnIdListedAgainOnOnePageIsWorkedOnceInItsLaterCopy) {
  // Order 2 is open in its first copy and paid in its later one; order 3 comes last.
  respond("query-work-orders.1",
          "{\"orders\":[" + order(1, "ORDER_STATUS_OPEN") + "," + order(1, "ORDER_STATUS_OPEN") +
              "," + order(2, "ORDER_STATUS_OPEN") + "," + order(1, "ORDER_STATUS_OPEN") + "," +
              order(2, "ORDER_STATUS_PAID") + "," + order(3, "ORDER_STATUS_OPEN") +
              "],\"pagination\":null}");
  respond("query-work-orders", "[]");
  auto worker = start({"run", "-poll", "1h", "-worker", "w", "-home", "H", "-energy=false"});
  // Order 3 is last in the listing, so its line shows that the orders before it have been dealt
  // with.
  ASSERT_TRUE(worker->waitForOutContaining("for order 3\n"));
  const Finished result = worker->stop();
  std::vector<std::string> worked;
  for (const Words& call : callsOf({"tx"})) worked.push_back(call[2] + " " + call[3]);
  EXPECT_EQ(worked, (std::vector<std::string>{"commit-work 1", "submit-result 1", "commit-work 3",
                                              "submit-result 3"}))
      << result.out;
  // The space after the number keeps an id such as 10 from matching.
  EXPECT_EQ(countOf(result.out, "committing to order 1 "), 1u) << result.out;
}

TEST_F(ListingPages, APaginationThatIsNoObjectIsAListingWithoutPages) {
  respond("query-work-orders",
          "{\"orders\":[" + order(3, "ORDER_STATUS_OPEN") + "],\"pagination\":\"AAE=\"}");
  auto worker = start({"run", "-poll", "1h", "-worker", "w", "-home", "H", "-energy=false"});
  ASSERT_TRUE(worker->waitForOutContaining("for order 3\n"));
  const Finished result = worker->stop();
  EXPECT_EQ(result.out.find("parse error"), std::string::npos) << result.out;
  // The pagination is a string here, and the single run without an offset shows that no further
  // page was asked for.
  EXPECT_EQ(callsOf(kQuery), (std::vector<Words>{listingRun({})}));
}

// Order 5 is open on a page that was read well, yet it must not be committed: work starts only
// after the whole walk has succeeded. The last argument for page 2 is the exit status that the
// poll error repeats.
TEST_F(ListingPages, AWalkThatFailsHalfWayIsAPollErrorAndCommitsNothing) {
  respond("query-work-orders.1", "{\"orders\":[" + order(5, "ORDER_STATUS_OPEN") +
                                     "],\"pagination\":{\"next_key\":\"Ng==\"}}");
  respond("query-work-orders.2", "{\"orders\":[", 1);
  auto worker = start({"run", "-poll", "1h", "-worker", "w", "-home", "H"});
  ASSERT_TRUE(worker->waitForOutContaining("poll error: listing page 2: exit status 1\n"));
  const Finished result = worker->stop();
  EXPECT_EQ(result.out.find("committing"), std::string::npos) << result.out;
  EXPECT_TRUE(callsOf({"tx"}).empty());
}

// Order 230 is on the third page in both listings. The worker keeps running between them, and with
// a poll of 0 a later pass soon reads the changed one.
TEST_F(ListingPages, TheSweepSettlesAnEntryWhoseOrderIsOnPageThree) {
  serveListing(250, {230}, "ORDER_STATUS_OPEN");
  respond("keys-show", "velmora1worker\n");
  auto worker = start({"run", "-poll", "0", "-worker", "w", "-home", "H"});
  ASSERT_TRUE(worker->waitForOutContaining("energy pending for order 230"));
  // The status changes only after the entry is pending. Changed earlier, the order might not have
  // been seen open and there would be nothing to settle.
  serveListing(250, {230}, "ORDER_STATUS_VERIFIED");
  ASSERT_TRUE(worker->waitForOutContaining("energy sweep: 1 recorded, 0 failed\n"));
  worker->stop();
  std::vector<std::string> recorded;
  for (const Words& call : callsOf({"tx", "energy", "record"})) recorded.push_back(call[3]);
  EXPECT_EQ(recorded, (std::vector<std::string>{"230"}));
}

}  // namespace
}  // namespace forgeloom::e2e
