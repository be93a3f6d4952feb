#pragma once
// The one place where the work loop's status becomes the metrics' figures.

#include <cstdint>

#include "metrics/registry.h"
#include "worker/loop_status.h"

namespace forgeloom {

MetricsSnapshot metricsSnapshotOf(const Status& status);

}  // namespace forgeloom
