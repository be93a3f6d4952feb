#include "metrics/status_metrics.h"

#include <gtest/gtest.h>

#include "base/rfc3339.h"

namespace forgeloom {
namespace {

TEST(StatusMetrics, TimestampsAsTheStatusWritesThem) {
  const struct {
    std::string_view text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2025-03-01T10:15:30Z", 1740824130},
      {"2024-02-29T23:59:59Z", 1709251199},
      {"", std::nullopt},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-03-01T24:00:00Z", std::nullopt},
      {"2025-03-01 10:15:30Z", std::nullopt},
      {"2025-03-01T10:15:30+01:00", std::nullopt},
      {"2025-03-01T10:15:3xZ", std::nullopt},
      {"2025-03-01T10:15:30.5Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(unixSecondsOf(c.text), c.seconds) << c.text;

  const auto now =
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  EXPECT_EQ(unixSecondsOf(formatRfc3339Utc(now)), now.time_since_epoch().count());
}

TEST(StatusMetrics, EveryFigureComesFromItsStatusField) {
  Status status;
  status.Running = true;
  status.OrdersSeen = 11;
  status.Committed = 12;
  status.Submitted = 13;
  status.Errors = 14;
  status.EnergyPending = 15;
  status.EnergyRecorded = 16;
  status.EnergyFailed = 17;
  status.LastPoll = "1970-01-01T00:01:40Z";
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
  EXPECT_EQ(metricsSnapshotOf(Status{}).lastPollUnixSeconds, std::nullopt);
}

}  // namespace
}  // namespace forgeloom
