/*
 * Drives the metrics routes in memory, with no socket: call() fills a request, hands it to a
 * router and returns the reply the router wrote. The fixture supplies the registry and a source of
 * figures that a test can change between two requests. The tests take the metrics path alone
 * first, then the same path laid over other routes behind the host and origin check.
 */
#include "metrics/metrics_route.h"

#include <gtest/gtest.h>

namespace forgeloom {
namespace {

// The defaults, a loopback host and no origin, pass the cross-site check, so a test that names
// neither gets as far as routing.
HttpReply call(const RequestRouter& router, std::string_view method, std::string_view target,
               std::optional<std::string_view> host = "127.0.0.1:9464",
               std::optional<std::string_view> origin = std::nullopt) {
  HttpRequest r;
  r.method = method;
  r.target = target;
  r.host = host;
  r.origin = origin;
  HttpReply w;
  router(r, w);
  return w;
}

class MetricsRoute : public ::testing::Test {
 protected:
  std::shared_ptr<MetricsRegistry> registry_ = std::make_shared<MetricsRegistry>("9.9.9");
  std::int64_t submitted_ = 0;
  // Reads submitted_ when it is called, not when it is made, so a later change shows in the next
  // scrape of the same router.
  MetricsSource source_ = [this] {
    MetricsSnapshot s;
    s.submitted = submitted_;
    return s;
  };
};

// Each scrape reads the loop's figures afresh; GET and HEAD (whose body the server drops) get
// the exposition, other methods 405.
TEST_F(MetricsRoute, AnswersGetAndHeadWithTheCurrentFigures) {
  const RequestRouter router = metricsOnlyRoutes(registry_, source_, "");
  submitted_ = 4;
  for (const std::string_view method : {"GET", "HEAD"}) {
    const HttpReply w = call(router, method, "/metrics");
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.contentType, "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_TRUE(w.noStore);
    EXPECT_NE(w.body.find("forgeloom_orders_submitted_total 4\n"), std::string::npos) << w.body;
    EXPECT_NE(w.body.find("forgeloom_build_info{version=\"9.9.9\"} 1\n"), std::string::npos);
  }
  submitted_ = 5;
  // The query string takes no part in matching the path.
  EXPECT_NE(call(router, "GET", "/metrics?x=1").body.find("forgeloom_orders_submitted_total 5\n"),
            std::string::npos);
  const HttpReply post = call(router, "POST", "/metrics");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.allow, "GET, HEAD");
  EXPECT_EQ(post.body, "method not allowed\n");
}

TEST_F(MetricsRoute, MetricsAloneAnswerOnlyTheirPath) {
  const RequestRouter router = metricsOnlyRoutes(registry_, source_, "");
  // A target in absolute form is matched by its path alone.
  EXPECT_EQ(call(router, "GET", "http://127.0.0.1:9464/metrics").status, 200);
  for (const std::string_view target : {"/", "/metrics/", "/Metrics", "/api/status", "/metricsx"}) {
    const HttpReply w = call(router, "GET", target);
    EXPECT_EQ(w.status, 404) << target;
    EXPECT_EQ(w.body, "404 page not found\n") << target;
  }
}

// The dashboard's cross-site check comes first, on the metrics path and every other.
TEST_F(MetricsRoute, CrossSiteRequestsAreRefusedBeforeRouting) {
  int othersCalled = 0;
  const RequestRouter router =
      withMetricsRoute(registry_, source_, "worker1.lan", [&](const HttpRequest&, HttpReply& w) {
        ++othersCalled;
        w.body = "dashboard";
      });
  EXPECT_EQ(call(router, "GET", "/api/status").body, "dashboard");
  // The port does not count in the host check: worker1.lan:9464 matches the configured
  // worker1.lan. localhost passes without being configured.
  EXPECT_EQ(call(router, "GET", "/metrics", "worker1.lan:9464").status, 200);
  EXPECT_EQ(call(router, "GET", "/metrics", "localhost").status, 200);
  // Each row fails one check only: an unknown host without an origin, then a known host with a
  // foreign origin.
  const struct {
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    std::string_view body;
  } refused[] = {
      {"evil.example:9464", std::nullopt, "forbidden: unknown host\n"},
      {"127.0.0.1:9464", "http://evil.example", "forbidden: cross-site request\n"},
  };
  for (const auto& c : refused) {
    for (const std::string_view target : {"/metrics", "/api/status"}) {
      const HttpReply w = call(router, "GET", target, c.host, c.origin);
      EXPECT_EQ(w.status, 403) << target;
      EXPECT_EQ(w.body, c.body) << target;
    }
  }
  // The single call is the first /api/status request; the four refused ones and those for /metrics
  // do not reach the other routes.
  EXPECT_EQ(othersCalled, 1);
}

}  // namespace
}  // namespace forgeloom
