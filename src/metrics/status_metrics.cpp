#include "metrics/status_metrics.h"

#include <chrono>

namespace forgeloom {
namespace {

// The digits of text[from, from + count) as a number; nothing if any is not a digit.
std::optional<int> digitsAt(std::string_view text, std::size_t from, std::size_t count) {
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> unixSecondsOf(std::string_view rfc3339) {
  constexpr std::string_view kShape = "0000-00-00T00:00:00Z";
  if (rfc3339.size() != kShape.size()) return std::nullopt;
  for (const std::size_t separator : {4, 7, 10, 13, 16, 19}) {
    if (rfc3339[separator] != kShape[separator]) return std::nullopt;
  }
  const auto year = digitsAt(rfc3339, 0, 4);
  const auto month = digitsAt(rfc3339, 5, 2);
  const auto day = digitsAt(rfc3339, 8, 2);
  const auto hour = digitsAt(rfc3339, 11, 2);
  const auto minute = digitsAt(rfc3339, 14, 2);
  const auto second = digitsAt(rfc3339, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const auto midnight = std::chrono::sys_days(date).time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(midnight).count() +
         std::int64_t{*hour} * 3600 + std::int64_t{*minute} * 60 + *second;
}

MetricsSnapshot metricsSnapshotOf(const Status& status) {
  MetricsSnapshot snapshot;
  snapshot.running = status.Running;
  snapshot.ordersSeen = status.OrdersSeen;
  snapshot.committed = status.Committed;
  snapshot.submitted = status.Submitted;
  snapshot.errors = status.Errors;
  snapshot.energyPending = status.EnergyPending;
  snapshot.energyRecorded = status.EnergyRecorded;
  snapshot.energyFailed = status.EnergyFailed;
  snapshot.lastPollUnixSeconds = unixSecondsOf(status.LastPoll);
  return snapshot;
}

}  // namespace forgeloom
