// The run command's loop over the real runner with a short time limit: a chain program that
// hangs is killed, the pass reports it, and the next pass works.
#include "cli/run_loop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/fake_runner.h"
#include "support/temp_path.h"

namespace forgeloom {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::Words;

constexpr const char* kListing =
    R"([{"id":"5","status":"OPEN","job_type":"ZK_PROOF","spec_hash":"ab"}])";

class RunLoopTest : public ::testing::Test {
 protected:
  RunLoopTest() : path_("PATH", chainDir_.path().string()), inWork_(workDir_.path()) {
    chainDir_.link("velmorad", FORGELOOM_TEST_CHILD);
    options_.worker = "w";
    options_.energy = false;
    options_.poll = std::chrono::hours(1);
  }

  // The lines of the loop's first pass with the given chain, up to and with the line that begins
  // with `last`.
  std::vector<std::string> pass(runnerFunc chain, const std::string& last) {
    std::mutex mu;
    std::condition_variable said;
    std::vector<std::string> lines;
    const std::unique_ptr<WorkLoop> loop = newRunLoop(
        options_, environment_, [&](const ConnectionSettings&) { return chain; },
        [&](const std::string& line) {
          const std::lock_guard<std::mutex> lock(mu);
          lines.push_back(line);
          said.notify_all();
        });
    EXPECT_FALSE(loop->start().refused);
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_TRUE(said.wait_for(lock, std::chrono::seconds(60),
                              [&] { return !lines.empty() && lines.back().rfind(last, 0) == 0; }));
    return lines;
  }

  // The real chain program (the test child), killed after 300 ms: enough for a run that hangs.
  static runnerFunc hangingChain() {
    return newRunner({"H", "N", "I"}, std::chrono::milliseconds(300));
  }
  // A limit that a run that answers always beats, however slowly processes start (under Wine
  // on a loaded machine a start alone can pass 300 ms).
  static runnerFunc answeringChain() { return newRunner({"H", "N", "I"}, std::chrono::minutes(2)); }

  TempDir chainDir_;
  TempDir workDir_;
  ScopedEnv path_;
  testing::ScopedWorkingDirectory inWork_;
  RunOptions options_;
  EnvironmentSettings environment_;
};

TEST_F(RunLoopTest, HungListingIsKilledReportedAndTheNextPassWorks) {
  {
    const ScopedEnv printed("VELMORAD_STUB_OUTPUT", std::string(kListing));
    const ScopedEnv hang("VELMORAD_STUB_SLEEP_MS", std::string("60000"));
    EXPECT_EQ(
        pass(hangingChain(), "poll error"),
        std::vector<std::string>{"poll error: velmorad: killed after the time limit of 300ms"});
  }
  // The same listing answers the commit and submit too: a reply without a code is accepted.
  const ScopedEnv printed("VELMORAD_STUB_OUTPUT", std::string(kListing));
  const std::vector<std::string> lines = pass(answeringChain(), "\u2713");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "\u2192 committing to order 5 (bounty )");
  EXPECT_EQ(lines[1].rfind("\u2713 submitted result ", 0), 0u) << lines[1];
}

TEST_F(RunLoopTest, HungTransactionsFailTheirStepOnly) {
  const ScopedEnv hang("VELMORAD_STUB_SLEEP_MS", std::string("60000"));
  // The listing answers at once; every transaction hangs in the real chain program.
  const runnerFunc real = hangingChain();
  testing::FakeRunner listing;
  listing.reply = [](const Words&) { return testing::succeeded(kListing); };
  const runnerFunc listingOnly = listing.runner();
  const runnerFunc chain = [&](const ChainCommand& command) {
    return command.operation() == ChainOperation::listOrders ? listingOnly(command) : real(command);
  };
  const std::string killed = "velmorad: killed after the time limit of 300ms";
  EXPECT_EQ(pass(chain, "commit failed"),
            (std::vector<std::string>{"\u2192 committing to order 5 (bounty )",
                                      "commit failed: " + killed}));

  const runnerFunc submitHangs = [&](const ChainCommand& command) {
    if (command.operation() == ChainOperation::listOrders) return listingOnly(command);
    if (command.operation() == ChainOperation::commitWork) return testing::succeeded("{}");
    return real(command);
  };
  EXPECT_EQ(pass(submitHangs, "submit failed"),
            (std::vector<std::string>{"\u2192 committing to order 5 (bounty )",
                                      "submit failed: " + killed}));
}

// A chain whose broadcasts are admitted with a hash, and whose blocks then decide: the step's
// line and the loop's counters follow the block, never the admission.
TEST_F(RunLoopTest, OnlyWhatTookInItsBlockIsCountedAndStamped) {
  options_.energy = true;
  const auto admitted = [](const std::string& hash) {
    return testing::succeeded(R"({"height":"0","txhash":")" + hash + R"(","code":0})");
  };
  const auto inBlock = [](std::int64_t code, const std::string& log) {
    return testing::succeeded(R"({"height":"9","txhash":"H","code":)" + std::to_string(code) +
                              R"(,"raw_log":")" + log + R"("})");
  };
  const struct {
    const char* what;
    RunOutput commitBlock;
    RunOutput submitBlock;
    std::chrono::milliseconds confirmWait;
    std::vector<std::string> lines;
    std::int64_t committed;
    std::int64_t submitted;
    std::int64_t errors;
    std::size_t submits;
    std::int64_t unconfirmed = 0;
  } cases[] = {
      {"both took",
       inBlock(0, ""),
       inBlock(0, ""),
       std::chrono::minutes(1),
       {"\u2192 committing to order 5 (bounty )", "\u2713 submitted result ",
        "\u23f3 energy pending for order 5"},
       1,
       1,
       0,
       1},
      {"the commit failed in its block",
       inBlock(3, "order 5 is not open (ORDER_STATUS_COMMITTED): invalid order status"),
       inBlock(0, ""),
       std::chrono::minutes(1),
       {"\u2192 committing to order 5 (bounty )",
        "commit failed: tx failed in block 9: code 3: order 5 is not open "
        "(ORDER_STATUS_COMMITTED): invalid order status"},
       0,
       0,
       1,
       0},
      {"the submit failed in its block",
       inBlock(0, ""),
       inBlock(4, "order 5 is committed to another provider: unauthorized"),
       std::chrono::minutes(1),
       {"\u2192 committing to order 5 (bounty )",
        "submit failed: tx failed in block 9: code 4: order 5 is committed to another provider: "
        "unauthorized"},
       1,
       0,
       1,
       1},
      {"no block in time",
       testing::failed("Error: tx (C) not found\n", "exit status 1"),
       testing::failed("Error: tx (S) not found\n", "exit status 1"),
       std::chrono::milliseconds(1),
       // An unconfirmed commit counts for nothing yet and has a line of its own; the submit
       // waits until its block is seen.
       {"\u2192 committing to order 5 (bounty )",
        "commit for order 5 not confirmed in a block: no block showed it within 1ms"},
       0,
       0,
       0,
       0,
       1},
      {"the submit's block not seen in time",
       inBlock(0, ""),
       testing::failed("Error: tx (S) not found\n", "exit status 1"),
       std::chrono::milliseconds(1),
       {"\u2192 committing to order 5 (bounty )",
        "submit for order 5 not confirmed in a block: no block showed it within 1ms"},
       1,
       0,
       0,
       1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir work;
    const testing::ScopedWorkingDirectory inWork(work.path());
    testing::FakeRunner chain;
    chain.reply = [&](const Words& words) {
      if (words[0] == "keys") return testing::succeeded("velmora1worker\n");
      if (words[0] == "query" && words[1] == "work") return testing::succeeded(kListing);
      if (words[0] == "query") {
        // The block's reply names the hash asked about.
        RunOutput block = words[2] == "C" ? c.commitBlock : c.submitBlock;
        const std::string named = R"("txhash":"H")";
        if (const std::size_t at = block.output.find(named); at != std::string::npos) {
          block.output.replace(at, named.size(), R"("txhash":")" + words[2] + "\"");
        }
        return block;
      }
      return admitted(words[2] == "commit-work" ? "C" : "S");
    };
    environment_.confirmWait = c.confirmWait;
    std::mutex mu;
    std::condition_variable said;
    std::vector<std::string> lines;
    const std::unique_ptr<WorkLoop> loop = newRunLoop(
        options_, environment_, [&](const ConnectionSettings&) { return chain.runner(); },
        [&](const std::string& line) {
          const std::lock_guard<std::mutex> lock(mu);
          lines.push_back(line);
          said.notify_all();
        });
    ASSERT_FALSE(loop->start().refused);
    {
      std::unique_lock<std::mutex> lock(mu);
      EXPECT_TRUE(said.wait_for(lock, std::chrono::seconds(60),
                                [&] { return lines.size() >= c.lines.size(); }));
    }
    loop->stop();
    EXPECT_TRUE(loop->finishWork());
    const std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
    }
    const Status status = loop->status();
    EXPECT_EQ(status.Committed, c.committed);
    EXPECT_EQ(status.Submitted, c.submitted);
    EXPECT_EQ(status.Errors, c.errors);
    EXPECT_EQ(status.TxUnconfirmed, c.unconfirmed);
    EXPECT_EQ(chain.callsStartingWith({"tx", "work", "submit-result"}).size(), c.submits);
    EXPECT_EQ(loop->currentFigures().EnergyPending, c.submitted);
  }
}

}  // namespace
}  // namespace forgeloom
