// The blocks of many transactions of one key, found through the node's search.
#include "chain/block_watcher.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_runner.h"

namespace forgeloom {
namespace {

using namespace std::chrono_literals;
using testing::FakeRunner;
using testing::Words;

// The answer to a broadcast: code 0 with height 0, so the transaction was accepted but is in no
// block yet, and its result there has still to be found.
RunOutput broadcastOf(const std::string& hash) {
  return testing::succeeded(R"({"height":"0","txhash":")" + hash + R"(","code":0})");
}

// One transaction as a search lists it once it has a block. A code other than 0 also fills
// codespace and raw_log, from which the expected rejectedCode and error message are made.
std::string inBlock(const std::string& hash, int height, int code) {
  return R"({"height":")" + std::to_string(height) + R"(","txhash":")" + hash +
         R"(","codespace":")" + (code ? "work" : "") + R"(","code":)" + std::to_string(code) +
         R"(,"raw_log":")" + (code ? "order is not open" : "") + R"("})";
}

// Joins the transactions with commas; an empty vector gives an empty "txs" list, which is a
// readable answer, unlike a reply without that key.
std::string searchReply(const std::vector<std::string>& txs) {
  std::string out = R"({"total_count":"1","page_total":"1","txs":[)";
  for (std::size_t i = 0; i < txs.size(); ++i) out += (i ? "," : "") + txs[i];
  return out + "]}";
}

TEST(BlockWatcher, OneSearchAnswersEveryWaiterAsItsBlockDid) {
  FakeRunner chain;
  // The reply depends on the words of the run. "keys" gives the address used in the queries, a
  // search ending in "desc" shows the newest transaction so far, at height 7, and later searches
  // add AA and BB from block 8.
  chain.reply = [](const Words& words) {
    if (words[0] == "keys") return testing::succeeded("velmora1worker\n");
    if (words.back() == "desc") return testing::succeeded(searchReply({inBlock("OLD", 7, 0)}));
    return testing::succeeded(
        searchReply({inBlock("OLD", 7, 0), inBlock("AA", 8, 0), inBlock("BB", 8, 3)}));
  };
  int fallbacks = 0;
  // The wait function returns true at once, so the watcher goes on without real time passing.
  BlockWatcher watcher(
      chain.runner(), "worker1", [](std::chrono::milliseconds) { return true; }, {},
      [&](RunOutput b) {
        ++fallbacks;
        return b;
      });
  RunOutput took;
  RunOutput failed;
  // The second thread lets two calls of confirm overlap on one watcher. How the threads are
  // scheduled decides whether they share a search, so the number of searches is checked as a range
  // further down.
  std::thread other([&] { took = watcher.confirm(broadcastOf("AA")); });
  failed = watcher.confirm(broadcastOf("BB"));
  // The join has to come before took is read, since the other thread writes it.
  other.join();

  EXPECT_FALSE(took.error);
  EXPECT_FALSE(took.unconfirmed);
  ASSERT_TRUE(failed.error);
  // BB was accepted at broadcast and failed only in block 8, and the error must be recognisable as
  // that kind of failure.
  EXPECT_TRUE(failedInItsBlock(*failed.error)) << failed.error->message;
  EXPECT_EQ(failed.error->message, "tx failed in block 8: code 3: order is not open");
  EXPECT_EQ(failed.rejectedCode, (TxCode{"work", 3}));
  const std::vector<Words> searches = chain.callsStartingWith({"query", "txs"});
  ASSERT_GE(searches.size(), 2u);
  EXPECT_EQ(searches[0], (Words{"query", "txs", "--query", "tx.fee_payer='velmora1worker'",
                                "--page", "1", "--limit", "1", "--order_by", "desc"}));
  // The second search begins at height 7 itself, not 8, so the old transaction is returned again
  // along with the new ones.
  EXPECT_EQ(searches[1][3], "tx.fee_payer='velmora1worker' AND tx.height>=7");
  EXPECT_LE(searches.size(), 3u);  // both answered by one search, or each by its own
  EXPECT_EQ(fallbacks, 0);
}

TEST(BlockWatcher, AnUnreadableSearchHandsEveryTransactionToTheFallback) {
  FakeRunner chain;
  chain.reply = [](const Words& words) {
    if (words[0] == "keys") return testing::succeeded("velmora1worker\n");
    return testing::succeeded("{}");  // no "txs": no search on this node
  };
  int fallbacks = 0;
  BlockWatcher watcher(
      chain.runner(), "worker1", [](std::chrono::milliseconds) { return true; }, {},
      [&](RunOutput b) {
        ++fallbacks;
        return b;
      });
  EXPECT_FALSE(watcher.confirm(broadcastOf("AA")).error);
  EXPECT_FALSE(watcher.confirm(broadcastOf("BB")).error);
  EXPECT_EQ(fallbacks, 2);
  // One search for two transactions: after the unreadable answer the watcher sends BB to the
  // fallback without asking the node again.
  EXPECT_EQ(chain.callsStartingWith({"query", "txs"}).size(), 1u);
}

// A transaction no search finds within the wait stays unconfirmed; a stop ends the wait.
TEST(BlockWatcher, NoBlockWithinTheWaitOrAStopLeavesItUnconfirmed) {
  FakeRunner chain;
  chain.reply = [](const Words& words) {
    if (words[0] == "keys") return testing::succeeded("velmora1worker\n");
    return testing::succeeded(searchReply({}));
  };
  auto clock = std::chrono::steady_clock::time_point{};
  TxConfirmOptions options;
  options.pause = 1s;
  options.bound = 5s;
  options.now = [&] { return clock; };
  bool stop = false;
  BlockWatcher watcher(
      chain.runner(), "worker1",
      [&](std::chrono::milliseconds d) {
        // The test clock moves only by the time the watcher asks to wait, so the bound of 5s is
        // reached without sleeping.
        clock += d;
        return !stop;
      },
      options, [](RunOutput b) { return b; });
  const RunOutput waited = watcher.confirm(broadcastOf("AA"));
  ASSERT_TRUE(waited.unconfirmed);
  EXPECT_EQ(*waited.unconfirmed, "no block showed it within 5s");
  // From here the wait function returns false, which must be reported as a stop and not as a bound
  // that ran out.
  stop = true;
  const RunOutput stopped = watcher.confirm(broadcastOf("BB"));
  ASSERT_TRUE(stopped.unconfirmed);
  EXPECT_EQ(*stopped.unconfirmed, "the wait for its block was stopped");
}

}  // namespace
}  // namespace forgeloom
