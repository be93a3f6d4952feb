// Many orders per block, by the real binary against the scripted chain: each commit's submit
// goes out right after it, signed with the sequences the worker keeps, and nothing counts before
// the chain showed it in its block.
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "e2e/harness.h"

namespace forgeloom::e2e {
namespace {

std::string openOrder(const std::string& id) {
  return R"({"id":")" + id +
         R"(","status":"OPEN","job_type":"ZK_PROOF","spec_hash":"ab","bounty_amount":"5","bounty_denom":"nulox"})";
}

// As the real chain prints it.
const std::string kAccount =
    R"({"account":{"@type":"/cosmos.auth.v1beta1.BaseAccount","address":"velmora1worker","pub_key":null,"account_number":"4","sequence":"5"}})";

bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

std::string flagOf(const Words& call, const std::string& flag) {
  const auto at = std::find(call.begin(), call.end(), flag);
  return at != call.end() && at + 1 != call.end() ? *(at + 1) : "";
}

class Pipeline : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    respond("query-work-orders",
            "[" + openOrder("1") + "," + openOrder("2") + "," + openOrder("3") + "]");
    respond("keys-show", "velmora1worker\n");
    respond("query-auth-account", kAccount);
  }

  // The node expects `sequence` next.
  void nodeExpects(int sequence) const { std::ofstream(chainDir_ / "next-sequence") << sequence; }

  // One pass, asking for blocks every 10 ms.
  std::unique_ptr<Running> startPass(const std::vector<std::string>& environment = {}) {
    std::vector<std::string> env{"FORGELOOM_PIPELINE=1", "FORGELOOM_CONFIRM_PAUSE=10ms"};
    env.insert(env.end(), environment.begin(), environment.end());
    return start({"run", "-poll", "1h"}, env);
  }

  std::size_t queries(const std::string& what) const {
    std::size_t count = 0;
    for (const Words& call : calls()) count += call[0] == "query" && call[1] == what;
    return count;
  }

  // The transactions sent: "commit-work 1 seq 7", in the order they went out.
  std::vector<std::string> txsSent() const {
    std::vector<std::string> sent;
    for (const Words& call : calls()) {
      if (call[0] != "tx") continue;
      EXPECT_EQ(flagOf(call, "--account-number"), "4");
      EXPECT_TRUE(std::find(call.begin(), call.end(), "--offline") != call.end());
      sent.push_back(call[2] + " " + call[3] + " seq " + flagOf(call, "--sequence"));
    }
    return sent;
  }
};

// The account says 5, but two transactions of the key wait in the node's mempool: the first
// commit is refused once, names 7, and goes out again with it; every later one fits at once.
TEST_F(Pipeline, EachSubmitFollowsItsCommitInSequenceOrderAndOneMismatchResyncs) {
  nodeExpects(7);
  auto worker = startPass();
  ASSERT_TRUE(worker->waitForOut([](const std::string& out) {
    return has(out, "pending for order 1 ") && has(out, "pending for order 2 ") &&
           has(out, "pending for order 3 ");
  }));
  const Finished stopped = worker->stop();

  EXPECT_EQ(txsSent(), (std::vector<std::string>{"commit-work 1 seq 5", "commit-work 1 seq 7",
                                                 "submit-result 1 seq 8", "commit-work 2 seq 9",
                                                 "submit-result 2 seq 10", "commit-work 3 seq 11",
                                                 "submit-result 3 seq 12"}));
  for (const char* id : {"1", "2", "3"}) {
    EXPECT_TRUE(has(stopped.out,
                    "\u2713 submitted result 17134b9d\u2026 for order " + std::string(id) + "\n"))
        << stopped.out;
  }
  EXPECT_EQ(calls().front(), (Words{"query", "work", "orders", "--node", "tcp://127.0.0.1:26660",
                                    "--chain-id", "velmoradev-1", "--output", "json"}));
  EXPECT_EQ(queries("auth"), 1u);
  // The blocks were found through the node's search, not one ask per transaction.
  EXPECT_GE(queries("txs"), 1u);
  EXPECT_EQ(queries("tx"), 0u);
  EXPECT_FALSE(has(stopped.out, "failed")) << stopped.out;
}

// Another worker took order 2 in the block before: its commit fails there, the submit sent
// beside it fails too, both count, the fees are told, and nothing more is spent on it.
TEST_F(Pipeline, ALostRaceFailsBothAndTellsTheFeesSpent) {
  nodeExpects(5);
  inBlock("tx-work-commit-work-2", 3, "order 2 is ORDER_STATUS_COMMITTED: order is not open");
  inBlock("tx-work-submit-result-2", 4, "order 2: sender is not the order's worker");
  auto worker = startPass();
  ASSERT_TRUE(worker->waitForOutContaining("lost race for order 2"));
  ASSERT_TRUE(worker->waitForOut([](const std::string& out) {
    return has(out, "pending for order 1 ") && has(out, "pending for order 3 ");
  }));
  const Finished stopped = worker->stop();

  EXPECT_TRUE(has(stopped.out, "lost race for order 2: 2 fees of 2000nulox spent\n"))
      << stopped.out;
  EXPECT_TRUE(has(stopped.out, "order is not open")) << stopped.out;
  EXPECT_TRUE(has(stopped.out, "sender is not the order's worker")) << stopped.out;
  EXPECT_FALSE(has(stopped.out, "for order 2\n")) << "order 2 reported submitted\n" << stopped.out;
  EXPECT_FALSE(has(stopped.out, "pending for order 2 ")) << stopped.out;
  std::size_t order2Txs = 0;
  for (const Words& call : calls()) order2Txs += call[0] == "tx" && call[3] == "2";
  EXPECT_EQ(order2Txs, 2u);  // its commit and submit, no energy record or second try
  std::ifstream state(workDir_ / "forgeloom-energy-state.json");
  std::ostringstream content;
  content << state.rdbuf();
  EXPECT_FALSE(has(content.str(), "\"2\"")) << content.str();
}

// A node whose search cannot be read is asked transaction by transaction.
TEST_F(Pipeline, ASearchThatCannotBeReadFallsBackToAskingEachTransaction) {
  nodeExpects(5);
  respond("query-txs", "{}");
  auto worker = startPass({"FORGELOOM_PIPELINE_RUNS=2"});
  ASSERT_TRUE(worker->waitForOut([](const std::string& out) {
    return has(out, "pending for order 1 ") && has(out, "pending for order 2 ") &&
           has(out, "pending for order 3 ");
  }));
  const Finished stopped = worker->stop();
  EXPECT_EQ(queries("tx"), 6u) << stopped.out;  // each commit and submit, found at once
  EXPECT_FALSE(has(stopped.out, "failed")) << stopped.out;
}

// No block showed order 1's commit or submit within the wait: neither counts nor is stamped, and
// later passes ask about both until the chain answers; the commit that took is not followed by a
// second submit, since the one sent behind it is kept.
TEST_F(Pipeline, StepsLeftUnconfirmedCountOnceALaterPassSeesThemAndNothingIsSentTwice) {
  nodeExpects(5);
  respond("query-work-orders.1", "[" + openOrder("1") + "]");
  respond("query-work-orders", "[]");
  notFoundFor("tx-work-commit-work", 12);
  notFoundFor("tx-work-submit-result", 12);
  auto worker = start(
      {"run", "-poll", "100ms"},
      {"FORGELOOM_PIPELINE=1", "FORGELOOM_CONFIRM_PAUSE=10ms", "FORGELOOM_CONFIRM_WAIT=50ms"});
  ASSERT_TRUE(worker->waitForOutContaining("pending for order 1 "));
  const Finished stopped = worker->stop();

  const std::string& out = stopped.out;
  const std::size_t commitUnseen = out.find("commit for order 1 not confirmed in a block: ");
  const std::size_t submitUnseen = out.find("submit for order 1 not confirmed in a block: ");
  const std::size_t submitted = out.find("\u2713 submitted result 17134b9d\u2026 for order 1\n");
  ASSERT_NE(commitUnseen, std::string::npos) << out;
  ASSERT_NE(submitUnseen, std::string::npos) << out;
  ASSERT_NE(submitted, std::string::npos) << out;
  EXPECT_LT(submitUnseen, submitted) << out;
  EXPECT_LT(submitted, out.find("pending for order 1 ")) << out;
  EXPECT_TRUE(has(out, "commit for order 1 confirmed in block ")) << out;
  EXPECT_TRUE(has(out, "submit for order 1 confirmed in block ")) << out;
  EXPECT_EQ(txsSent(), (std::vector<std::string>{"commit-work 1 seq 5", "submit-result 1 seq 6"}));
  EXPECT_FALSE(has(out, "failed")) << out;
}

// With the setting off the chain program signs as written: no flag of the mode is passed.
TEST_F(Pipeline, OffTheTransactionsCarryTheWrittenWordsOnly) {
  auto worker = start({"run", "-poll", "1h", "-energy=false"},
                      {"FORGELOOM_PIPELINE=0", "FORGELOOM_CONFIRM_PAUSE=10ms"});
  ASSERT_TRUE(worker->waitForOutContaining("for order 3\n"));
  worker->stop();
  for (const Words& call : calls()) {
    EXPECT_TRUE(std::find(call.begin(), call.end(), "--sequence") == call.end());
    EXPECT_NE(call[0] + call[1], "queryauth");
    if (call[0] == "tx") {
      EXPECT_EQ(call.size(), 22u);
    }
  }
}

}  // namespace
}  // namespace forgeloom::e2e
