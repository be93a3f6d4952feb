/*
 * Checks that metricsSnapshotOf carries each figure of a Status over to the snapshot.
 */
#include "metrics/status_metrics.h"

#include <gtest/gtest.h>

#include <chrono>

namespace forgeloom {
namespace {

TEST(StatusMetrics, EveryFigureComesFromItsStatusField) {
  Status status;
  status.Running = true;
  // The counts all differ, so two fields swapped in the copy cannot go unnoticed.
  status.OrdersSeen = 11;
  status.Committed = 12;
  status.Submitted = 13;
  status.Errors = 14;
  status.EnergyPending = 15;
  status.EnergyRecorded = 16;
  status.EnergyFailed = 17;
  // 100.9 s must be cut to 100, not rounded up to 101.
  status.LastPoll = std::chrono::system_clock::time_point(std::chrono::milliseconds(100'900));
  const MetricsSnapshot snapshot = metricsSnapshotOf(status);
  EXPECT_TRUE(snapshot.running);
  EXPECT_EQ(snapshot.ordersSeen, 11);
  EXPECT_EQ(snapshot.committed, 12);
  EXPECT_EQ(snapshot.submitted, 13);
  EXPECT_EQ(snapshot.errors, 14);
  EXPECT_EQ(snapshot.energyPending, 15);
  EXPECT_EQ(snapshot.energyRecorded, 16);
  EXPECT_EQ(snapshot.energyFailed, 17);
  EXPECT_EQ(snapshot.lastPollUnixSeconds, 100);
  // Without a poll the time is absent, which keeps it apart from a poll at second 0.
  EXPECT_EQ(metricsSnapshotOf(Status{}).lastPollUnixSeconds, std::nullopt);
}

}  // namespace
}  // namespace forgeloom
