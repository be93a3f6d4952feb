// Each transaction confirmed in its block, by the real binary against the scripted chain: the
// chain names a hash in its tx replies and "query tx HASH" shows the transaction in a block, with
// the code the test sets, at once or after some asks.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/harness.h"

namespace forgeloom::e2e {
namespace {

const std::string kOpenOrder =
    R"([{"id":"5","status":"OPEN","job_type":"ZK_PROOF","spec_hash":"ab","bounty_amount":"5","bounty_denom":"nulox"}])";
const std::string kCommittedOrder =
    R"([{"id":"5","status":"COMMITTED","job_type":"ZK_PROOF","spec_hash":"ab","bounty_amount":"5","bounty_denom":"nulox"}])";
const std::string kBanner = "forgeloom worker: key=validator cap=cpu poll=1h0m0s\n";
const std::string kSubmitted = "\u2713 submitted result 17134b9d\u2026 for order 5\n";
const std::string kCommitting = "\u2192 committing to order 5 (bounty 5nulox)\n";

// The hash the scripted chain gives the n-th transaction it admits.
std::string nthHash(int n) {
  const std::string number = std::to_string(n);
  return std::string(64 - number.size(), '0') + number;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

class BlockConfirmation : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    respond("query-work-orders", kOpenOrder);
    respond("keys-show", "velmora1worker\n");
  }

  // One pass of the headless loop, asking for a block every 10 ms.
  std::unique_ptr<Running> startPass(const Words& more = {}) {
    Words args{"run", "-poll", "1h"};
    args.insert(args.end(), more.begin(), more.end());
    return start(args, {"FORGELOOM_CONFIRM_PAUSE=10ms"});
  }

  // The chain runs so far, each as its first three words ("tx work commit-work", "query tx
  // HASH").
  std::vector<Words> heads() const {
    std::vector<Words> result;
    for (const Words& call : calls()) {
      result.emplace_back(call.begin(), call.begin() + std::min<std::size_t>(3, call.size()));
    }
    return result;
  }

  std::string stateFile() const {
    std::ifstream in(workDir_ / "forgeloom-energy-state.json", std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
};

const Words kListing{"query", "work", "orders"};
const Words kCommit{"tx", "work", "commit-work"};
const Words kSubmit{"tx", "work", "submit-result"};

TEST_F(BlockConfirmation, ACommitThatFailsInItsBlockIsACommitFailureAndNoSubmitFollows) {
  const std::string rawLog =
      "failed to execute message; message index: 0: order 5 is ORDER_STATUS_COMMITTED: order is "
      "not open";
  inBlock("tx-work-commit-work", 3, rawLog);
  auto worker = startPass({"-energy=false"});
  ASSERT_TRUE(worker->waitForOutContaining(rawLog));
  ASSERT_TRUE(worker->waitForOutContaining("not open\n"));
  const Finished stopped = worker->stop();

  const std::vector<std::string> lines = linesOf(stopped.out);
  ASSERT_EQ(lines.size(), 3u) << stopped.out;
  EXPECT_EQ(lines[0], kBanner);
  EXPECT_EQ(lines[1], kCommitting);
  EXPECT_TRUE(startsWith(lines[2], "commit failed: ")) << lines[2];
  EXPECT_TRUE(has(lines[2], rawLog)) << lines[2];
  EXPECT_EQ(heads(), (std::vector<Words>{kListing, kCommit, {"query", "tx", nthHash(1)}}));
}

TEST_F(BlockConfirmation, ASubmitThatFailsInItsBlockIsASubmitFailureAndNothingIsStamped) {
  const std::string rawLog =
      "failed to execute message; message index: 0: order 5: sender is not the order's worker";
  inBlock("tx-work-submit-result", 4, rawLog);
  auto worker = startPass();
  ASSERT_TRUE(worker->waitForOutContaining("worker\n"));
  const Finished stopped = worker->stop();

  const std::vector<std::string> lines = linesOf(stopped.out);
  ASSERT_EQ(lines.size(), 3u) << stopped.out;
  EXPECT_EQ(lines[0], kBanner);
  EXPECT_EQ(lines[1], kCommitting);
  EXPECT_TRUE(startsWith(lines[2], "submit failed: ")) << lines[2];
  EXPECT_TRUE(has(lines[2], rawLog)) << lines[2];
  const std::vector<Words> seen = heads();
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(
      std::vector<Words>(seen.begin(), seen.begin() + 5),
      (std::vector<Words>{
          kListing, kCommit, {"query", "tx", nthHash(1)}, kSubmit, {"query", "tx", nthHash(2)}}));
  for (const Words& call : seen) EXPECT_NE(call[0] + " " + call[1], "tx energy");
  EXPECT_FALSE(has(stateFile(), "\"5\"")) << stateFile();
}

// A transaction the chain does not show in a block yet is asked about again; the next step
// waits for its block.
TEST_F(BlockConfirmation, ATransactionNotYetInABlockIsAskedAgainUntilItIsThere) {
  notFoundFor("tx-work-commit-work", 3);
  auto worker = startPass({"-energy=false"});
  ASSERT_TRUE(worker->waitForOutContaining("for order 5\n"));
  const Finished stopped = worker->stop();

  EXPECT_EQ(stopped.out,
            kBanner + kCommitting + "\u2713 submitted result 17134b9d\u2026 for order 5\n");
  const Words askCommit{"query", "tx", nthHash(1)};
  EXPECT_EQ(heads(), (std::vector<Words>{kListing,
                                         kCommit,
                                         askCommit,
                                         askCommit,
                                         askCommit,
                                         askCommit,
                                         kSubmit,
                                         {"query", "tx", nthHash(2)}}));
}

// A warning the chain program prints on its standard error before the reply does not make the
// reply unreadable: the block's failure still decides.
TEST_F(BlockConfirmation, AWarningOnStandardErrorDoesNotHideAFailureInTheBlock) {
  chainFile("query-tx.warning", "WARNING: the config file is older than this program\n");
  inBlock("tx-work-commit-work", 3, "order 5 is not open");
  auto worker = startPass({"-energy=false"});
  ASSERT_TRUE(worker->waitForOutContaining("not open\n"));
  const Finished stopped = worker->stop();

  EXPECT_EQ(stopped.out, kBanner + kCommitting +
                             "commit failed: tx failed in block 1: code 3: order 5 is not open\n");
  EXPECT_EQ(heads(), (std::vector<Words>{kListing, kCommit, {"query", "tx", nthHash(1)}}));
}

// Whatever keeps the chain from saying whether the commit is in a block, for the whole wait, the
// commit counts for nothing: it is marked unconfirmed and no submit follows. A question that
// hangs ends with the wait (3 s), long before the runner's own limit of two minutes.
TEST_F(BlockConfirmation, NoAnswerForTheWholeWaitLeavesTheCommitUnconfirmed) {
  const struct {
    const char* what;
    std::vector<std::string> files;
  } cases[] = {
      {"a node that refuses connections", {"query-tx.down"}},
      {"a reply naming another transaction", {"query-tx.other-hash"}},
#ifndef _WIN32  // the scripted chain program hangs on POSIX only
      {"a question that hangs", {"query-tx.1.out", "query-tx.1.hang"}},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    for (const std::string& file : c.files) chainFile(file, "");
    auto worker = start({"run", "-poll", "1h", "-energy=false"},
                        {"FORGELOOM_CONFIRM_PAUSE=200ms", "FORGELOOM_CONFIRM_WAIT=3s"});
    const std::string unconfirmed =
        "commit for order 5 not confirmed in a block: no block showed it within 3s";
    EXPECT_TRUE(worker->waitForOutContaining(unconfirmed));
    const Finished stopped = worker->stop();

    const std::vector<std::string> lines = linesOf(stopped.out);
    ASSERT_EQ(lines.size(), 3u) << stopped.out;
    EXPECT_EQ(lines[0], kBanner);
    EXPECT_EQ(lines[1], kCommitting);
    EXPECT_TRUE(startsWith(lines[2], unconfirmed)) << lines[2];
    std::vector<Words> sent;
    for (const Words& head : heads()) {
      if (head[0] != "query" || head[1] != "tx") sent.push_back(head);
    }
    EXPECT_EQ(sent, (std::vector<Words>{kListing, kCommit}));
  }
}

// A commit left unconfirmed is asked about again in the next pass; once the chain shows it in its
// block it counts, and the order's cycle goes on with the submit (the listing no longer shows the
// order open: it is committed).
TEST_F(BlockConfirmation, AnUnconfirmedCommitResolvesInALaterPassAndItsSubmitFollows) {
  respond("query-work-orders.1", kOpenOrder);
  respond("query-work-orders", kCommittedOrder);
  chainFile("query-tx.down", "");
  auto worker = start({"run", "-poll", "200ms", "-energy=false"},
                      {"FORGELOOM_CONFIRM_PAUSE=100ms", "FORGELOOM_CONFIRM_WAIT=1s"});
  ASSERT_TRUE(worker->waitForOutContaining("not confirmed in a block"));
  removeChainFile("query-tx.down");
  ASSERT_TRUE(worker->waitForOutContaining(kSubmitted));
  const Finished stopped = worker->stop();

  const std::vector<std::string> lines = linesOf(stopped.out);
  ASSERT_EQ(lines.size(), 5u) << stopped.out;
  EXPECT_EQ(lines[0], "forgeloom worker: key=validator cap=cpu poll=200ms\n");
  EXPECT_EQ(lines[1], kCommitting);
  EXPECT_TRUE(startsWith(lines[2], "commit for order 5 not confirmed in a block: ")) << lines[2];
  EXPECT_EQ(lines[3], "commit for order 5 confirmed in block 1 (tx " + nthHash(1) + ")\n");
  EXPECT_EQ(lines[4], kSubmitted);
}

// A submit left unconfirmed counts, and is stamped, only once a later pass sees it in its block.
TEST_F(BlockConfirmation, AnUnconfirmedSubmitIsStampedOnlyOnceALaterPassSeesItInItsBlock) {
  respond("query-work-orders.1", kOpenOrder);
  respond("query-work-orders", kCommittedOrder);
  notFoundFor("tx-work-submit-result", 8);
  auto worker = start({"run", "-poll", "200ms"},
                      {"FORGELOOM_CONFIRM_PAUSE=100ms", "FORGELOOM_CONFIRM_WAIT=250ms"});
  ASSERT_TRUE(worker->waitForOutContaining("energy pending for order 5"));
  const Finished stopped = worker->stop();

  const std::vector<std::string> lines = linesOf(stopped.out);
  ASSERT_EQ(lines.size(), 6u) << stopped.out;
  EXPECT_EQ(lines[1], kCommitting);
  EXPECT_TRUE(startsWith(lines[2], "submit for order 5 not confirmed in a block: ")) << lines[2];
  EXPECT_EQ(lines[3], "submit for order 5 confirmed in block 2 (tx " + nthHash(2) + ")\n");
  EXPECT_EQ(lines[4], kSubmitted);
  EXPECT_TRUE(startsWith(lines[5], "\u23f3 energy pending for order 5 (")) << lines[5];
}

// The hashes survive a restart: the next process asks about them, and what the chain says then
// counts (here, with energy recording on, the submit that follows is stamped).
TEST_F(BlockConfirmation, AnUnconfirmedCommitIsAskedAboutAgainAfterARestart) {
  respond("query-work-orders.1", kOpenOrder);
  respond("query-work-orders", kCommittedOrder);
  chainFile("query-tx.down", "");
  {
    auto first = start({"run", "-poll", "1h"},
                       {"FORGELOOM_CONFIRM_PAUSE=100ms", "FORGELOOM_CONFIRM_WAIT=1s"});
    ASSERT_TRUE(first->waitForOutContaining("not confirmed in a block"));
    first->stop();
  }
  removeChainFile("query-tx.down");
  auto second = startPass();
  ASSERT_TRUE(second->waitForOutContaining("energy pending for order 5"));
  const Finished stopped = second->stop();

  EXPECT_TRUE(startsWith(stopped.out, kBanner + "commit for order 5 confirmed in block 1 (tx " +
                                          nthHash(1) + ")\n" + kSubmitted +
                                          "\u23f3 energy pending for order 5 ("))
      << stopped.out;
}

// A commit the chain says it has never seen, once a later transaction of the same key is in a
// block, can never be included: it is a failed commit, and the order is worked again.
TEST_F(BlockConfirmation, ACommitOvertakenByALaterTransactionOfItsKeyIsAFailure) {
  respond("query-work-orders.1", kOpenOrder);
  respond(
      "query-work-orders.2",
      R"([{"id":"6","status":"OPEN","job_type":"ZK_PROOF","spec_hash":"cd","bounty_amount":"1","bounty_denom":"nulox"}])");
  respond("query-work-orders", "[]");
  notFoundFor("tx-work-commit-work-5", 1000000);
  auto worker = start({"run", "-poll", "200ms", "-energy=false"},
                      {"FORGELOOM_CONFIRM_PAUSE=100ms", "FORGELOOM_CONFIRM_WAIT=500ms"});
  ASSERT_TRUE(worker->waitForOutContaining("commit failed: "));
  const Finished stopped = worker->stop();

  const std::vector<std::string> lines = linesOf(stopped.out);
  ASSERT_GE(lines.size(), 7u) << stopped.out;
  EXPECT_TRUE(startsWith(lines[2], "commit for order 5 not confirmed in a block: ")) << lines[2];
  EXPECT_EQ(lines[3], "\u2192 committing to order 6 (bounty 1nulox)\n");
  EXPECT_TRUE(startsWith(lines[4], "\u2713 submitted result ")) << lines[4];
  EXPECT_EQ(lines[5], "commit for order 5 will never be in a block (tx " + nthHash(1) + ")\n");
  EXPECT_EQ(lines[6], "commit failed: tx " + nthHash(1) +
                          " is in no block and never will be: a later transaction of its key is\n");
}

}  // namespace
}  // namespace forgeloom::e2e
