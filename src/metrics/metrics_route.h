#pragma once
// "GET /metrics": the registry's exposition, for the dashboard beside its own routes and for the
// headless loop alone.

#include <functional>
#include <memory>
#include <string>

#include "http/router.h"
#include "metrics/registry.h"

namespace forgeloom {

// Copies the work loop's figures out for one scrape. Safe from the server's thread.
using MetricsSource = std::function<MetricsSnapshot()>;

// Every request first passes the cross-site check (its Origin, and its Host against listenHost)
// and is refused with its 403 replies. Then "/metrics" answers GET and
// HEAD with the exposition (405 "method not allowed" for other methods), and every other path
// goes to `others`.
RequestRouter withMetricsRoute(std::shared_ptr<const MetricsRegistry> registry, MetricsSource loop,
                               std::string listenHost, RequestRouter others);

// The metrics alone: every other path is 404 "404 page not found".
RequestRouter metricsOnlyRoutes(std::shared_ptr<const MetricsRegistry> registry, MetricsSource loop,
                                std::string listenHost);

}  // namespace forgeloom
