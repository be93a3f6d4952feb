#include "metrics/loop_event_metrics.h"

#include <gtest/gtest.h>

namespace forgeloom {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

std::string rendered(const LoopEventFigures& figures, bool running) {
  PrometheusText text;
  renderLoopEventFigures(text, figures, running);
  return text.text();
}

// Only failures in the block count as such: a commit the chain refused at once, or one whose
// program failed, is an error of another kind. A transaction whose block was not seen counts
// once, by its operation; a sweep hands its unconfirmed records over as a number.
TEST(LoopEventMetrics, EachEventCountsInItsOwnSeries) {
  LoopEventMetrics metrics;
  const jsonOrder order{"7", OrderStatus::open, "ZK_PROOF", "a", "", "", ""};
  const Error inBlock = makeError("tx failed in block 12: code 3: order 7 is not open");
  const Error refused = makeError("account sequence mismatch");
  const Unconfirmed late = "no block showed it within 1m0s";
  const Unconfirmed seen;
  const std::string digest = "d";
  SweepResult sweep;
  sweep.recorded = 3;
  sweep.unconfirmed = {{4, "no block showed it within 1m0s"},
                       {5, "the wait for its block was stopped"}};
  sweep.persistError = makeError("disk full");
  StampOutcome stamp{StampOutcome::Kind::pending, "{}", makeError("disk full")};
  const std::string fees = "2000nulox";

  for (const PassEvent& event : std::vector<PassEvent>{
           Listed{}, ListingFailed{"exit status 1"}, ListingFailed{"exit status 1"},
           ListingUnreadable{"bad", "x"}, CommitFailed{order, inBlock},
           CommitFailed{order, refused}, Committed{order, late}, Committed{order, seen},
           SubmitFailed{order, inBlock}, SubmitFailed{order, inBlock},
           Submitted{order, digest, late}, Stamped{order, stamp}, Swept{sweep},
           LostRace{order, 2, fees}, LostRace{order, 1, fees}}) {
    metrics.event(event);
  }
  const LoopEventFigures f = metrics.figures();
  EXPECT_EQ(f.listingsRead, 1);
  EXPECT_EQ(f.listingsFailed, 2);
  EXPECT_EQ(f.listingsUnreadable, 1);
  EXPECT_EQ(f.commitsFailedInBlock, 1);
  EXPECT_EQ(f.submitsFailedInBlock, 2);
  EXPECT_EQ(f.commitsUnconfirmed, 1);
  EXPECT_EQ(f.submitsUnconfirmed, 1);
  EXPECT_EQ(f.recordsUnconfirmed, 2);
  EXPECT_EQ(f.stateSaveFailures, 2);
  EXPECT_EQ(f.lostRaces, 2);
  EXPECT_EQ(f.lostRaceFees, 3);

  const std::string text = rendered(f, true);
  EXPECT_TRUE(has(text, "forgeloom_listings_total{outcome=\"failed\"} 2\n")) << text;
  EXPECT_TRUE(has(text, "forgeloom_transactions_failed_in_block_total{operation=\"submit\"} 2\n"))
      << text;
  EXPECT_TRUE(has(text, "forgeloom_transactions_unconfirmed_total{operation=\"record\"} 2\n"))
      << text;
  EXPECT_TRUE(has(text, "forgeloom_energy_state_save_failures_total 2\n")) << text;
  EXPECT_TRUE(has(text, "forgeloom_lost_races_total 2\n")) << text;
  EXPECT_TRUE(has(text, "forgeloom_lost_race_fees_total 3\n")) << text;
}

// The state file is unsaved from the loop's first word of a failed save to its word that saving
// works again.
TEST(LoopEventMetrics, TheStateFileIsUnsavedBetweenTheFailureAndTheNextSave) {
  LoopEventMetrics metrics;
  const Error full = makeError("disk full");
  EXPECT_TRUE(has(rendered(metrics.figures(), true), "forgeloom_energy_state_unsaved 0\n"));
  metrics.event(StateNotSaved{full});
  EXPECT_TRUE(has(rendered(metrics.figures(), true), "forgeloom_energy_state_unsaved 1\n"));
  metrics.event(StateSavedAgain{});
  EXPECT_TRUE(has(rendered(metrics.figures(), true), "forgeloom_energy_state_unsaved 0\n"));
}

// A pass is successful when it read its listing and no stop cut it short; a pass refused for
// want of settings, one whose listing failed and a stopped one leave the time where it was.
TEST(LoopEventMetrics, OnlyAPassThatReadItsListingAndRanToItsEndMovesTheLastSuccess) {
  system_clock::time_point now{seconds(1000)};
  LoopEventMetrics metrics([&] { return now; });
  EXPECT_TRUE(has(rendered(metrics.figures(), true),
                  "forgeloom_last_successful_pass_timestamp_seconds 0\n"));
  EXPECT_FALSE(has(rendered(metrics.figures(), true), "forgeloom_poll_interval_seconds"));

  metrics.event(Listed{});
  metrics.passEnded(std::chrono::milliseconds(2500));
  EXPECT_EQ(metrics.figures().lastSuccessfulPassUnixSeconds, 1000);
  EXPECT_EQ(metrics.figures().pollIntervalSeconds, 2.5);

  const struct {
    const char* what;
    std::vector<PassEvent> events;
  } unsuccessful[] = {
      {"refused", {}},
      {"listing failed", {ListingFailed{"exit status 1"}}},
      {"listing unreadable", {ListingUnreadable{"bad", "x"}}},
      {"stopped after its listing", {Listed{}, PassStopped{}}},
      {"stopped during its listing", {PassStopped{}}},
  };
  for (const auto& pass : unsuccessful) {
    SCOPED_TRACE(pass.what);
    now += seconds(60);
    for (const PassEvent& event : pass.events) metrics.event(event);
    metrics.passEnded(seconds(10));
    EXPECT_EQ(metrics.figures().lastSuccessfulPassUnixSeconds, 1000);
    EXPECT_EQ(metrics.figures().pollIntervalSeconds, 10.0);
  }
  // What a pass saw is forgotten at its end: a stop in one pass does not spoil the next.
  now += seconds(60);
  metrics.event(Listed{});
  metrics.passEnded(seconds(10));
  EXPECT_EQ(metrics.figures().lastSuccessfulPassUnixSeconds, 1000 + 6 * 60);
  EXPECT_TRUE(has(rendered(metrics.figures(), true),
                  "forgeloom_last_successful_pass_timestamp_seconds 1360\n"));
}

// One reason is 1 while the loop does not run, the latest one told; while it runs, none is.
TEST(LoopEventMetrics, TheStopReasonShowsOnlyWhileTheLoopDoesNotRun) {
  const auto reasons = [](const LoopEventFigures& f, bool running) {
    const std::string text = rendered(f, running);
    std::string shown;
    for (const char* reason : {"not_started", "stopped", "start_refused"}) {
      if (has(text, "forgeloom_loop_stop_reason{reason=\"" + std::string(reason) + "\"} 1\n")) {
        shown += reason;
      } else {
        EXPECT_TRUE(
            has(text, "forgeloom_loop_stop_reason{reason=\"" + std::string(reason) + "\"} 0\n"))
            << text;
      }
    }
    return shown;
  };
  LoopEventMetrics metrics;
  EXPECT_EQ(reasons(metrics.figures(), false), "not_started");
  EXPECT_EQ(reasons(metrics.figures(), true), "");
  metrics.startRefused();
  EXPECT_EQ(reasons(metrics.figures(), false), "start_refused");
  metrics.stopped();
  EXPECT_EQ(reasons(metrics.figures(), false), "stopped");
  EXPECT_EQ(reasons(metrics.figures(), true), "");
}

}  // namespace
}  // namespace forgeloom
