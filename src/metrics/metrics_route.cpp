/*
 * Builds request handlers by closure: one answers the metrics path and delegates the rest to the
 * router it was given. The other is the same handler with a fixed 404 as its delegate.
 */
#include "metrics/metrics_route.h"

#include <utility>

#include "http/cross_site.h"
#include "metrics/prometheus_text.h"

namespace forgeloom {

RequestRouter withMetricsRoute(std::shared_ptr<const MetricsRegistry> registry, MetricsSource loop,
                               std::string listenHost, RequestRouter others) {
  return
      [registry = std::move(registry), loop = std::move(loop), listenHost = std::move(listenHost),
       others = std::move(others)](const HttpRequest& r, HttpReply& w) {
        if (const std::optional<std::string> refusal = crossSiteRefusal(r, listenHost)) {
          return writePlainError(w, 403, *refusal);
        }
        // The path is tested before the method, so a POST to another path reaches `others` instead
        // of getting a 405 here.
        if (pathOf(r.target) != "/metrics") return others(r, w);
        if (r.method != "GET" && r.method != "HEAD") {
          return writeMethodNotAllowed(w, "method not allowed", "GET, HEAD");
        }
        w.contentType.assign(kPrometheusContentType);
        w.noStore = true;
        // The source is called anew for each scrape; HEAD takes this branch too and fills the same
        // body as GET.
        w.body = registry->render(loop());
      };
}

RequestRouter metricsOnlyRoutes(std::shared_ptr<const MetricsRegistry> registry, MetricsSource loop,
                                std::string listenHost) {
  return withMetricsRoute(
      std::move(registry), std::move(loop), std::move(listenHost),
      [](const HttpRequest&, HttpReply& w) { writePlainError(w, 404, "404 page not found"); });
}

}  // namespace forgeloom
