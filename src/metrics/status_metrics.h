#pragma once
// The one place where the work loop's status becomes the metrics' figures.

#include <cstdint>
#include <optional>
#include <string_view>

#include "metrics/registry.h"
#include "worker/loop_status.h"

namespace forgeloom {

MetricsSnapshot metricsSnapshotOf(const Status& status);

// Seconds since 1970 of a timestamp as the status writes it ("2025-03-01T10:15:30Z"); nothing
// for any other text.
std::optional<std::int64_t> unixSecondsOf(std::string_view rfc3339);

}  // namespace forgeloom
