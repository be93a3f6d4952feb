/*
 * Copies the loop's status field by field into the plain snapshot that the registry renders,
 * converting only the poll time.
 */
#include "metrics/status_metrics.h"

#include <chrono>

namespace forgeloom {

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
  // An unset time stays unset, which keeps its family out of the exposition. Fractions are
  // dropped: 12.9 s becomes 12.
  if (status.LastPoll) {
    snapshot.lastPollUnixSeconds =
        std::chrono::floor<std::chrono::seconds>(*status.LastPoll).time_since_epoch().count();
  }
  return snapshot;
}

}  // namespace forgeloom
