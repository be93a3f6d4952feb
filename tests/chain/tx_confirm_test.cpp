#include "chain/tx_confirm.h"
#include "support/fake_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace forgeloom {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

const ChainCommand kCommit = ChainCommand::commitWork("7", "5nulox", "k", "2000nulox");
const std::string kAdmitted =
    R"({"height":"0","txhash":"AB12","codespace":"","code":0,"raw_log":"","gas_wanted":"500000"})";

RunOutput ran(std::string output) {
  return {std::move(output), std::nullopt, std::nullopt};
}
// A run that failed, with what the chain program said on its standard error.
RunOutput exited(std::string errorOutput) {
  RunOutput failed{"", makeError("exit status 1"), std::nullopt};
  failed.errorOutput = std::move(errorOutput);
  return failed;
}
RunOutput inBlock(std::int64_t height, std::int64_t code, const std::string& log,
                  const std::string& codespace = "") {
  return ran(R"({"height":")" + std::to_string(height) + R"(","txhash":"AB12","codespace":")" +
             codespace + R"(","code":)" + std::to_string(code) + R"(,"raw_log":")" + log +
             R"(","events":[]})");
}
RunOutput notFound() {
  return exited("Error: tx (AB12) not found\n");
}

// A scripted chain: "query tx" gets the next answer of `answers`, every other run `broadcast`
// (the last answer repeats). The clock is fake: each run takes 100 ms, each pause its
// length.
class TxConfirmTest : public ::testing::Test {
 protected:
  runnerFunc confirming(TxConfirmOptions options = {}) {
    options.now = [this] { return clock; };
    const runnerFunc inner = testing::byWords([this](const Words& words) {
      calls.push_back(words);
      clock += 100ms;
      if (words.size() < 2 || words[0] != "query" || words[1] != "tx") return broadcast;
      queryLimits.push_back(RunTimeLimit::current(std::chrono::minutes(2)));
      RunOutput next = answers.front();
      if (answers.size() > 1) answers.pop_front();
      return next;
    });
    const InterruptibleSleep sleep = [this](std::chrono::milliseconds pause) {
      pauses.push_back(pause);
      clock += pause;
      return !stopAtPause || pauses.size() < *stopAtPause;
    };
    return newTxConfirmRunner(inner, sleep, options, notice);
  }
  std::size_t asks() const {
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [](const Words& w) {
      return w.size() >= 2 && w[0] == "query" && w[1] == "tx";
    }));
  }

  RunOutput broadcast = ran(kAdmitted);
  std::deque<RunOutput> answers;
  std::vector<Words> calls;
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::chrono::milliseconds> queryLimits;  // of each "query tx" run
  std::chrono::steady_clock::time_point clock{};
  std::optional<std::size_t> stopAtPause;
  std::shared_ptr<TxIndexNotice> notice = std::make_shared<TxIndexNotice>();
};

TEST_F(TxConfirmTest, TheBlocksAnswerDecidesWhetherTheTransactionTook) {
  const struct {
    const char* what;
    std::deque<RunOutput> answers;
    std::size_t asks;
    MaybeError error;  // the result's error
    std::optional<TxCode> code;
    std::optional<std::string> unconfirmed;
  } cases[] = {
      {"included with code 0", {inBlock(12, 0, "")}, 1, std::nullopt, std::nullopt, std::nullopt},
      {"included with another code",
       {inBlock(12, 3, "order 7 is not open (ORDER_STATUS_COMMITTED): invalid order status",
                "work")},
       1,
       makeError("tx failed in block 12: code 3: order 7 is not open (ORDER_STATUS_COMMITTED): "
                 "invalid order status"),
       TxCode{"work", 3},
       std::nullopt},
      {"out of gas in its block",
       {inBlock(12, 11, "out of gas in location: WriteFlat; gasWanted: 500000", "sdk")},
       1,
       makeError("tx failed in block 12: code 11: out of gas in location: WriteFlat; gasWanted: "
                 "500000"),
       TxCode{"sdk", 11},
       std::nullopt},
      {"pending, then included",
       {notFound(), notFound(), inBlock(13, 0, "")},
       3,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"a reply without a block height yet, then included",
       {ran(R"({"height":"0","txhash":"AB12","code":0})"), inBlock(13, 4, "unauthorized")},
       2,
       makeError("tx failed in block 13: code 4: unauthorized"),
       TxCode{"", 4},
       std::nullopt},
      {"a warning on standard error beside a reply that decides",
       {[] {
         RunOutput warned = inBlock(12, 5, "insufficient funds", "sdk");
         warned.errorOutput = "WARNING: config file not found, using defaults\n";
         return warned;
       }()},
       1,
       makeError("tx failed in block 12: code 5: insufficient funds"),
       TxCode{"sdk", 5},
       std::nullopt},
      {"the hash named in lower case",
       {ran(R"({"height":"12","txhash":"ab12","code":3,"codespace":"work","raw_log":"x"})")},
       1,
       makeError("tx failed in block 12: code 3: x"),
       TxCode{"work", 3},
       std::nullopt},
      {"a node that refuses connections, then included",
       {exited("Error: post failed: dial tcp 127.0.0.1:26657: connect: connection refused\n"),
        inBlock(13, 0, "")},
       2,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"indexing disabled",
       {exited("Error: transaction indexing is disabled\n")},
       1,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"timeout", {notFound()}, 10, std::nullopt, std::nullopt, "no block showed it within 10s"},
      // Nothing below says anything of the transaction asked about: asked again to the end.
      {"not JSON",
       {ran("height: 12\n")},
       10,
       std::nullopt,
       std::nullopt,
       "no block showed it within 10s (last answer: unreadable reply: height: 12)"},
      {"JSON without a height",
       {ran(R"({"code":0})")},
       10,
       std::nullopt,
       std::nullopt,
       "no block showed it within 10s (last answer: unreadable reply: {\"code\":0})"},
      {"a reply naming another transaction",
       {ran(R"({"height":"12","txhash":"FF00","code":0})")},
       10,
       std::nullopt,
       std::nullopt,
       "no block showed it within 10s (last answer: the reply names another transaction (FF00))"},
      {"a reply without a code",
       {ran(R"({"height":"12","txhash":"AB12"})")},
       10,
       std::nullopt,
       std::nullopt,
       "no block showed it within 10s (last answer: the reply names no code)"},
      {"another transaction's not found",
       {exited("Error: tx (FF00) not found\n")},
       10,
       std::nullopt,
       std::nullopt,
       "no block showed it within 10s (last answer: exit status 1: Error: tx (FF00) not found)"},
      {"a node down for the whole wait",
       {exited("Error: post failed: dial tcp 127.0.0.1:26657: connect: connection refused\n")},
       10,
       std::nullopt,
       std::nullopt,
       "no block showed it within 10s (last answer: exit status 1: Error: post failed: dial tcp "
       "127.0.0.1:26657: connect: connection refused)"},
      // The chain program may print its usage before the error: the reason is the error.
      {"a node down, the usage printed first",
       {exited("Usage:\n  velmorad query tx [hash] [flags]\n\nError: post failed: connection "
               "refused\n")},
       10,
       std::nullopt,
       std::nullopt,
       "no block showed it within 10s (last answer: exit status 1: Error: post failed: "
       "connection refused)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answers = c.answers;
    calls.clear();
    notice = std::make_shared<TxIndexNotice>();
    TxConfirmOptions options;
    options.bound = 10s;
    const RunOutput result = confirming(options)(kCommit);
    EXPECT_EQ(asks(), c.asks);
    if (!c.error && c.code == std::nullopt && asks() > 0 &&
        std::string(c.what) != "indexing disabled") {
      EXPECT_EQ(result.txHash, "AB12");
    }
    EXPECT_EQ(calls.front(), kCommit.words());
    EXPECT_EQ(calls.back(), (c.asks > 0 ? Words{"query", "tx", "AB12"} : kCommit.words()));
    EXPECT_EQ(result.error.has_value(), c.error.has_value());
    if (result.error && c.error) {
      EXPECT_EQ(result.error->message, c.error->message);
    }
    EXPECT_EQ(result.rejectedCode, c.code);
    EXPECT_EQ(result.unconfirmed, c.unconfirmed);
    // A transaction that took hands back the broadcast's reply; one that failed, the block's.
    if (!c.error) {
      EXPECT_EQ(result.output, kAdmitted);
    }
  }
}

// A question that hangs must end with the wait, not at the runner's own two minutes.
TEST_F(TxConfirmTest, EachQuestionIsBoundedByTheTimeLeftOfTheWait) {
  answers = {notFound()};
  TxConfirmOptions options;
  options.bound = 3s;
  options.pause = 1s;
  (void)confirming(options)(kCommit);
  // Asked at 0.1 s (3 s left), at 1.2 s (1.9 s left), at 2.3 s (0.8 s left).
  EXPECT_EQ(queryLimits, (std::vector<std::chrono::milliseconds>{3000ms, 1900ms, 800ms}));
  EXPECT_EQ(RunTimeLimit::current(2min), 2min);  // no bound left behind
}

// The ledger keeps a transaction whose block was not seen, with its words, and learns of every
// one seen in a block, whatever its code: the key's sequence is used then.
TEST_F(TxConfirmTest, TheLedgerKeepsWhatWasNotSeenAndLearnsOfWhatWas) {
  auto ledger = std::make_shared<TxLedger>();
  TxConfirmOptions options;
  options.now = [this] { return clock; };
  std::deque<RunOutput> replies = {notFound(), notFound(), inBlock(12, 3, "not open")};
  const runnerFunc inner = testing::byWords([&](const Words& words) {
    clock += 100ms;
    if (words[0] != "query") return broadcast;
    RunOutput next = replies.front();
    if (replies.size() > 1) replies.pop_front();
    return next;
  });
  options.bound = 150ms;  // one ask
  const runnerFunc confirm = newTxConfirmRunner(inner, nullptr, options, notice, ledger);
  (void)confirm(kCommit);  // not found: kept
  ASSERT_EQ(ledger->kept().size(), 1u);
  const KeptTx kept = ledger->kept().front();
  EXPECT_EQ(kept, (KeptTx{"AB12", "work commit-work", "7", "5nulox", "k", kept.seq}));
  (void)confirm(kCommit);  // not found again: a second one kept
  EXPECT_FALSE(ledger->overtaken(kept));
  (void)confirm(kCommit);  // failed in its block: later than the kept ones
  EXPECT_EQ(ledger->kept().size(), 2u);
  EXPECT_TRUE(ledger->overtaken(kept));
}

// The metrics tell a failure in the block from every other failure of a step by its error.
TEST_F(TxConfirmTest, AFailureInTheBlockIsKnownByItsError) {
  answers = {inBlock(12, 3, "order 7 is not open")};
  const RunOutput result = confirming()(kCommit);
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(failedInItsBlock(*result.error));
  EXPECT_FALSE(failedInItsBlock(makeError("account sequence mismatch")));
  EXPECT_FALSE(failedInItsBlock(makeError("exit status 1: tx failed in block 12")));
}

TEST_F(TxConfirmTest, AsksArePacedAndTheBoundCountsFromTheBroadcast) {
  answers = {notFound()};
  TxConfirmOptions options;
  options.bound = 3s;
  const RunOutput result = confirming(options)(kCommit);
  // Asks at 0.1, 1.2 and 2.3 s; a fourth pause would end past 3 s.
  EXPECT_EQ(asks(), 3u);
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1s, 1s}));
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.unconfirmed, "no block showed it within 3s");
}

// What is measured around an order's runs ends when the broadcast came back: the reply says
// when (on the layer's clock), and the asks and pauses for its block come after it.
TEST_F(TxConfirmTest, TheReplySaysWhenTheBroadcastCameBack) {
  answers = {notFound(), notFound(), inBlock(9, 0, "")};
  const auto start = clock;
  const RunOutput result = confirming()(kCommit);
  ASSERT_TRUE(result.broadcastEnded);
  EXPECT_EQ(result.broadcastEnded->at, start + 100ms);   // the broadcast's own run
  EXPECT_EQ(clock, start + 100ms + 3 * 100ms + 2 * 1s);  // three asks, two pauses
  // With nothing to wait for there is no mark: the step's own end is the end.
  TxConfirmOptions off;
  off.bound = 0s;
  EXPECT_FALSE(confirming(off)(kCommit).broadcastEnded);
}

TEST_F(TxConfirmTest, AStopDuringThePauseLeavesTheTransactionUnconfirmedButTaken) {
  answers = {notFound()};
  stopAtPause = 2;
  const RunOutput result = confirming()(kCommit);
  EXPECT_EQ(asks(), 2u);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.unconfirmed, "the wait for its block was stopped");
}

TEST_F(TxConfirmTest, ANodeWithoutItsIndexIsNotAskedAgainForAWhile) {
  answers = {exited("Error: transaction indexing is disabled\n")};
  TxConfirmOptions options;
  options.indexOffQuiet = 5min;
  const runnerFunc run = confirming(options);
  EXPECT_FALSE(run(kCommit).error);
  EXPECT_EQ(asks(), 1u);
  clock += 4min;
  EXPECT_FALSE(run(kCommit).error);
  EXPECT_EQ(asks(), 1u);
  // The notice outlives the runner: serve makes a runner per pass.
  EXPECT_FALSE(confirming(options)(kCommit).error);
  EXPECT_EQ(asks(), 1u);
  clock += 2min;
  answers = {inBlock(40, 0, "")};
  EXPECT_FALSE(run(kCommit).error);
  EXPECT_EQ(asks(), 2u);
}

TEST_F(TxConfirmTest, OnlyAdmittedTransactionsThatNameTheirHashAreConfirmed) {
  answers = {inBlock(12, 5, "would fail")};
  const struct {
    const char* what;
    ChainCommand command;
    RunOutput broadcast;
  } cases[] = {
      {"no txhash", kCommit, ran(R"({"height":"0","code":0,"raw_log":""})")},
      {"an empty txhash", kCommit, ran(R"({"txhash":"","code":0})")},
      {"plain text", kCommit, ran("ok\n")},
      {"a JSON list", kCommit, ran(R"([{"txhash":"AB12"}])")},
      {"rejected at admission", kCommit,
       RunOutput{R"({"txhash":"AB12","code":32})", makeError("tx rejected at CheckTx: code 32: x"),
                 TxCode{"", 32}}},
      {"a failed run", kCommit, exited(kAdmitted)},
      {"a hash that reads as a flag", kCommit, ran(R"({"txhash":"--home=/tmp","code":0})")},
      {"a query", ChainCommand::listOrders(), ran(kAdmitted)},
      {"keys", ChainCommand::showKey("k"), ran(kAdmitted)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    calls.clear();
    broadcast = c.broadcast;
    const RunOutput result = confirming()(c.command);
    EXPECT_EQ(calls, std::vector<Words>{c.command.words()});
    EXPECT_EQ(result.output, c.broadcast.output);
    EXPECT_EQ(result.rejectedCode, c.broadcast.rejectedCode);
    EXPECT_FALSE(result.unconfirmed);
  }
}

TEST_F(TxConfirmTest, AZeroBoundConfirmsNothing) {
  answers = {inBlock(12, 5, "would fail")};
  TxConfirmOptions options;
  options.bound = 0ms;
  const RunOutput result = confirming(options)(kCommit);
  EXPECT_EQ(calls, std::vector<Words>{kCommit.words()});
  EXPECT_FALSE(result.error);
}

}  // namespace
}  // namespace forgeloom
