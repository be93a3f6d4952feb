/*
 * Checks how a chain run becomes an outcome and a duration sample. outcomeOf is tried directly on
 * hand-made results; after that newObservedRunner is wrapped round fake runners and the counts are
 * read back from the text of MetricsRegistry::render. The last test puts newTxConfirmRunner on top
 * of the observed runner, so the outcome of a broadcast depends on what the runs after it tell.
 */
#include "metrics/observed_runner.h"

#include <gtest/gtest.h>

#include "chain/tx_confirm.h"
#include "support/fake_runner.h"

namespace forgeloom {
namespace {

using Words = std::vector<std::string>;

bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

TEST(ObservedRunner, OutcomeFollowsWhatTheRunnerTells) {
  // The last member tells whether the program started: false gives notStarted. With true, an error
  // that comes with a TxCode is a rejection, and one without is a plain error, be it an exit
  // status or a time limit.
  const struct {
    RunOutput run;
    ChainRunOutcome outcome;
  } cases[] = {
      {RunOutput{"out", std::nullopt, std::nullopt, true}, ChainRunOutcome::ok},
      {RunOutput{"{}", Error{"tx rejected at CheckTx: code 5: full"}, TxCode{"", 5}, true},
       ChainRunOutcome::rejected},
      {RunOutput{"", Error{"exit status 1"}, std::nullopt, true}, ChainRunOutcome::error},
      {RunOutput{"", Error{"velmorad: killed after the time limit of 2m0s"}, std::nullopt, true},
       ChainRunOutcome::error},
      {RunOutput{"", Error{"exec: \"velmorad\": not found"}, std::nullopt, false},
       ChainRunOutcome::notStarted},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcomeOf(ChainCommand::commitWork("5", "1nulox", "k", "1nulox"), c.run), c.outcome)
        << (c.run.error ? c.run.error->message : "ok");
  }
}

// A "query tx" run counts by what it said of the transaction: a "not found" is no error.
TEST(ObservedRunner, ATransactionQueryCountsByWhatItSaid) {
  // Builds a run that started and exited with status 1; what it said goes to errorOutput, the only
  // thing in which the two failing rows below differ.
  const auto failed = [](std::string said) {
    RunOutput run{"", Error{"exit status 1"}, std::nullopt, true};
    run.errorOutput = std::move(said);
    return run;
  };
  // A reply counts only for the hash asked for, in either letter case: "ab" answers for AB, while
  // "CD" leaves AB unconfirmed although its code is 0. With the right hash, code 0 is ok and code
  // 3 is failedInBlock.
  const struct {
    RunOutput run;
    ChainRunOutcome outcome;
  } cases[] = {
      {RunOutput{R"({"height":"9","txhash":"ab","code":0})", std::nullopt, std::nullopt, true},
       ChainRunOutcome::ok},
      {RunOutput{R"({"height":"9","txhash":"AB","code":3})", std::nullopt, std::nullopt, true},
       ChainRunOutcome::failedInBlock},
      {failed("Error: tx (AB) not found\n"), ChainRunOutcome::notFoundYet},
      {RunOutput{R"({"height":"9","txhash":"CD","code":0})", std::nullopt, std::nullopt, true},
       ChainRunOutcome::unconfirmed},
      {failed("Error: post failed: connection refused\n"), ChainRunOutcome::error},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcomeOf(ChainCommand::queryTx("AB"), c.run), c.outcome) << c.run.output;
  }
}

// The words go through and the result comes back untouched; the run is counted with the time
// between the clock's readings before and after it.
TEST(ObservedRunner, PassesTheRunThroughAndCountsItsDuration) {
  auto registry = std::make_shared<MetricsRegistry>("0");
  Words seen;
  // The fake returns both output and an error, so the checks below notice if either is lost on the
  // way through.
  const runnerFunc inner = testing::byWords([&](const Words& gargs) {
    seen = gargs;
    return RunOutput{"reply", Error{"exit status 3"}, std::nullopt, true};
  });
  // Each reading moves the clock on by 300 ms, so two readings give exactly 0.3 s whatever the
  // speed of the machine. A further reading inside the run would make the sum larger.
  std::chrono::steady_clock::time_point clock{};
  const runnerFunc observed = newObservedRunner(inner, registry, [&] {
    const auto reading = clock;
    clock += std::chrono::milliseconds(300);
    return reading;
  });
  const ChainCommand command =
      ChainCommand::recordEnergy("42", "velmora1x", "3", "ab", "k", "1nulox");
  const RunOutput result = observed(command);
  EXPECT_EQ(seen, command.words());
  EXPECT_EQ(result.output, "reply");
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message, "exit status 3");

  const std::string text = registry->render({});
  const std::string series =
      "forgeloom_chain_run_duration_seconds_bucket{command=\"tx energy record\",outcome=\"error\",";
  // 0.3 s lies above the 0.25 bound and below 0.5, so the count changes from 0 to 1 between these
  // two buckets.
  EXPECT_TRUE(has(text, series + "le=\"0.25\"} 0\n")) << text;
  EXPECT_TRUE(has(text, series + "le=\"0.5\"} 1\n")) << text;
  EXPECT_TRUE(has(text,
                  "forgeloom_chain_run_duration_seconds_sum{command=\"tx energy "
                  "record\",outcome=\"error\"} 0.3\n"))
      << text;
}

// An admitted transaction counts by what its block made of it, not by its admission: a broadcast
// under the confirmation layer is ok, failed_in_block or unconfirmed; one nothing could confirm
// counts as it was.
TEST(ObservedRunner, AnAdmittedTransactionCountsByWhatItsBlockMadeOfIt) {
  // Code 0 at height 0 is an admission without a block yet. The block replies below carry the same
  // hash, AB, so that they speak of this transaction.
  const std::string admitted = R"({"height":"0","txhash":"AB","code":0})";
  RunOutput notFound{"", Error{"exit status 1"}, std::nullopt, true};
  notFound.errorOutput = "Error: tx (AB) not found\n";
  const struct {
    const char* what;
    RunOutput block;
    const char* outcome;
  } cases[] = {
      {"took", RunOutput{R"({"height":"3","txhash":"AB","code":0})", std::nullopt, std::nullopt},
       "ok"},
      {"failed", RunOutput{R"({"height":"3","txhash":"AB","code":3})", std::nullopt, std::nullopt},
       "failed_in_block"},
      {"not seen", notFound, "unconfirmed"},
      {"index off",
       [] {
         // This run fails with the same exit status as notFound; the words alone make the
         // difference between keeping ok and counting as unconfirmed.
         RunOutput off{"", Error{"exit status 1"}, std::nullopt, true};
         off.errorOutput = "Error: transaction indexing is disabled\n";
         return off;
       }(),
       "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto registry = std::make_shared<MetricsRegistry>("0");
    // One fake plays both parts: words that begin with "tx" get the admission, and what is asked
    // afterwards gets the block reply of the case.
    const runnerFunc chain = testing::byWords([&](const Words& gargs) {
      return gargs[0] == "tx" ? RunOutput{admitted, std::nullopt, std::nullopt} : c.block;
    });
    TxConfirmOptions options;
    // A bound this short keeps the case whose transaction is not seen from holding up the test.
    options.bound = std::chrono::milliseconds(1);
    {
      // The runner is gone before the registry is rendered, so the text shows the counts as they
      // stand once it has been destroyed.
      const runnerFunc confirmed =
          newTxConfirmRunner(newObservedRunner(chain, registry), nullptr, options);
      (void)confirmed(ChainCommand::commitWork("5", "1nulox", "k", "1nulox"));
    }
    const std::string text = registry->render({});
    const std::string counted =
        "forgeloom_chain_run_duration_seconds_count{command=\"tx work "
        "commit-work\",outcome=\"" +
        std::string(c.outcome) + "\"} 1\n";
    EXPECT_TRUE(has(text, counted)) << text;
    // The ok series may show a count of 1 only where ok is expected. Otherwise the admission would
    // have been counted as well as the outcome in the block, and one broadcast would appear twice.
    EXPECT_EQ(text.find("command=\"tx work commit-work\",outcome=\"ok\"} 1") == std::string::npos,
              std::string(c.outcome) != "ok")
        << text;
  }
}

}  // namespace
}  // namespace forgeloom
