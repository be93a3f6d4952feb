/*
 * Checks MetricsRegistry from both ends: chain runs go in through observeChainRun as a label, an
 * outcome and a duration, and render gives them back as histogram text. The loop's own figures
 * come from the MetricsSnapshot handed to each render. ChainCommand::label, which supplies the
 * command labels, is tested first, and the last test shares one registry between threads.
 */
#include "metrics/registry.h"

#include <gtest/gtest.h>

#include <thread>

#include "chain/chain_command.h"

namespace forgeloom {
namespace {

using Words = std::vector<std::string>;
using std::chrono::milliseconds;

bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

// Only the operation picks the label: what its words carry (ids, key names, chain text) never
// becomes a label value.
TEST(ChainCommandLabel, NamesTheKnownOperationsAndNothingElse) {
  // Arguments do not split a series: listOrders has one label with or without them, and signing
  // offline leaves the label of a submit as it was. Operations without a name of their own share
  // "other".
  const struct {
    ChainCommand command;
    std::string_view label;
  } cases[] = {
      {ChainCommand::listOrders(), "query work orders"},
      {ChainCommand::listOrders(10, 500), "query work orders"},
      {ChainCommand::commitWork("42", "5nulox", "k", "1nulox"), "tx work commit-work"},
      {ChainCommand::submitResult("42", "ab", "k", "1nulox").signedOffline(1, 2),
       "tx work submit-result"},
      {ChainCommand::recordEnergy("42", "velmora1x", "3", "ab", "k", "1nulox"), "tx energy record"},
      {ChainCommand::showKey("my \"key\"\n"), "keys show"},
      {ChainCommand::queryTx("AB12"), "query tx"},
      {ChainCommand::queryTxs("tx.height=3", 1, 100, false), "other"},
      {ChainCommand::queryAccount("velmora1x"), "other"},
  };
  // The words are printed on a failure because several rows expect the same label, which alone
  // would not tell which row failed.
  for (const auto& c : cases) {
    EXPECT_EQ(c.command.label(), c.label) << ::testing::PrintToString(c.command.words());
  }
}

// A bound is inclusive: a run of exactly 0.1 s counts in le="0.1"; one past the last bound only
// in +Inf. Each (command, outcome) pair is a series of its own.
TEST(MetricsRegistry, ChainRunsLandInTheirBucketsPerCommandAndOutcome) {
  MetricsRegistry registry("1.2.3");
  const std::string_view query = ChainCommand::listOrders().label();
  // The three runs are chosen around the bounds: 100 ms sits on one, 101 ms just past it, and 200
  // s beyond the last, 120.
  registry.observeChainRun(query, ChainRunOutcome::ok, milliseconds(100));
  registry.observeChainRun(query, ChainRunOutcome::ok, milliseconds(101));
  registry.observeChainRun(query, ChainRunOutcome::ok, std::chrono::seconds(200));
  registry.observeChainRun(ChainCommand::commitWork("7", "5nulox", "k", "1nulox").label(),
                           ChainRunOutcome::rejected, milliseconds(3));
  const std::string text = registry.render({});
  const std::string q =
      "forgeloom_chain_run_duration_seconds_bucket{command=\"query work "
      "orders\",outcome=\"ok\",le=";
  // Buckets are cumulative, so the count climbs from 0 at 0.05 to 1 at 0.1 and 2 at 0.25, stays at
  // 2 up to 120, and reaches 3 only at +Inf.
  EXPECT_TRUE(has(text, q + "\"0.05\"} 0\n")) << text;
  EXPECT_TRUE(has(text, q + "\"0.1\"} 1\n")) << text;
  EXPECT_TRUE(has(text, q + "\"0.25\"} 2\n")) << text;
  EXPECT_TRUE(has(text, q + "\"120\"} 2\n")) << text;
  EXPECT_TRUE(has(text, q + "\"+Inf\"} 3\n")) << text;
  // The sum is in seconds and keeps the milliseconds: 0.1 + 0.101 + 200 = 200.201.
  EXPECT_TRUE(has(text,
                  "forgeloom_chain_run_duration_seconds_sum{command=\"query work "
                  "orders\",outcome=\"ok\"} 200.201\n"))
      << text;
  EXPECT_TRUE(has(text,
                  "forgeloom_chain_run_duration_seconds_count{command=\"query work "
                  "orders\",outcome=\"ok\"} 3\n"))
      << text;
  // The 3 ms commit is the only run in its series; the three queries do not add to it.
  EXPECT_TRUE(has(text,
                  "forgeloom_chain_run_duration_seconds_bucket{command=\"tx work "
                  "commit-work\",outcome=\"rejected\",le=\"0.01\"} 1\n"))
      << text;
  // A series appears only once a run with its outcome was observed; there are no rows of zeros for
  // the others.
  EXPECT_FALSE(has(text, "outcome=\"error\"")) << text;
}

TEST(MetricsRegistry, RendersBuildInfoAndTheLoopsFigures) {
  MetricsRegistry registry("0.1.0");
  MetricsSnapshot loop;
  loop.running = true;
  // The figures all differ, so a value printed under another metric's name fails the test.
  loop.ordersSeen = 7;
  loop.committed = 6;
  loop.submitted = 5;
  loop.errors = 4;
  loop.energyPending = 3;
  loop.energyRecorded = 2;
  loop.energyFailed = 1;
  const std::string before = registry.render(loop);
  // Searching backwards from position 0 can match only at the very start, so this checks that
  // build info opens the text.
  EXPECT_EQ(before.rfind("# HELP forgeloom_build_info ", 0), 0u) << before;
  // Rows that join a TYPE line and a sample also check that the sample follows its TYPE directly.
  for (const char* line :
       {"# TYPE forgeloom_build_info gauge\nforgeloom_build_info{version=\"0.1.0\"} 1\n",
        "forgeloom_loop_running 1\n", "# TYPE forgeloom_orders_seen_total counter\n",
        "forgeloom_orders_seen_total 7\n", "forgeloom_orders_committed_total 6\n",
        "forgeloom_orders_submitted_total 5\n", "forgeloom_errors_total 4\n",
        "# TYPE forgeloom_energy_pending gauge\nforgeloom_energy_pending 3\n",
        "forgeloom_energy_recorded_total 2\n", "forgeloom_energy_failed_total 1\n",
        "# TYPE forgeloom_chain_run_duration_seconds histogram\n"}) {
    EXPECT_TRUE(has(before, line)) << line << "\n" << before;
  }
  // No poll yet: no timestamp at all rather than a misleading 0.
  EXPECT_FALSE(has(before, "last_poll")) << before;

  loop.running = false;
  // The timestamp has to come out with all its digits, not rounded or in exponent form.
  loop.lastPollUnixSeconds = 1740824130;
  const std::string after = registry.render(loop);
  EXPECT_TRUE(has(after, "forgeloom_loop_running 0\n")) << after;
  EXPECT_TRUE(has(after,
                  "# TYPE forgeloom_last_poll_timestamp_seconds gauge\n"
                  "forgeloom_last_poll_timestamp_seconds 1740824130\n"))
      << after;
}

// Runs observed from several threads while another renders: none is lost.
TEST(ConcurrentMetrics, ObservationsFromManyThreadsAllCount) {
  MetricsRegistry registry("0");
  std::vector<std::thread> threads;
  // Four threads with 500 runs each make the 2000 expected at the end. They all use one label and
  // outcome, so they compete for the same series.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        registry.observeChainRun("keys show", ChainRunOutcome::error, milliseconds(1));
      }
    });
  }
  // The rendered text is dropped here; this thread is only there to read the registry while the
  // others write to it.
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) (void)registry.render({});
  });
  // Every thread is joined before the final render: the total is exact only when all runs are in,
  // and the threads hold the registry by reference.
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(has(registry.render({}),
                  "forgeloom_chain_run_duration_seconds_count{command=\"keys "
                  "show\",outcome=\"error\"} 2000\n"));
}

}  // namespace
}  // namespace forgeloom
