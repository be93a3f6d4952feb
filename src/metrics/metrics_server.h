#pragma once
// The headless loop's metrics server: the metrics alone, on a thread of its own.

#include <memory>
#include <string>

#include "base/error.h"
#include "metrics/metrics_route.h"
#include "metrics/registry.h"

namespace forgeloom {

// Listens on addr ("host:port", as the dashboard's -http flag) and serves metricsOnlyRoutes on a
// thread of its own for as long as the process lives. Returns once the listener listens, or with
// the listen error when it cannot, and then serves nothing. An address without a port (or with
// port 0) is refused: a scrape target needs a port that stays the same from one start to the next.
// Should serving end later, that is written to standard error and the caller goes on without its
// metrics.
MaybeError serveMetricsInBackground(std::shared_ptr<const MetricsRegistry> registry,
                                    MetricsSource loop, const std::string& addr);

}  // namespace forgeloom
