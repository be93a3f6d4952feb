// The metrics of the real binary: `serve` at /metrics beside its routes, `run` on the address
// that FORGELOOM_METRICS_ADDR names, with the scripted chain program first on PATH.
#include <filesystem>
#include <fstream>

#include "e2e/harness.h"
#include "e2e/http_client.h"

namespace forgeloom::e2e {
namespace {

const std::string kOrder42 =
    R"([{"id":"42","status":"ORDER_STATUS_OPEN","job_type":"JOB_ZK_PROOF","spec_hash":"ab",)"
    R"("bounty_amount":"5","bounty_denom":"nulox"}])";

bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

std::string runCount(const std::string& command) {
  return "forgeloom_chain_run_duration_seconds_count{command=\"" + command +
         "\",outcome=\"ok\"} 1\n";
}

class Metrics : public ChainTest {
 protected:
  void TearDown() override {
    process_.reset();  // before the folder goes: Windows keeps a running program's folder
    ChainTest::TearDown();
  }

  // The scripted chain lists order 42 open once; commit, submit and the address all succeed.
  void oneOrderToWork() {
    respond("query-work-orders.1", kOrder42);
    respond("query-work-orders", "[]");
    respond("keys-show", "velmora1worker\n");
  }

  void waitForPort() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!portAccepts(port_)) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "nothing listened";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Polls the path until its body holds needle, within a generous bound.
  std::string waitFor(const std::string& path, const std::string& needle) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string body;
    while (std::chrono::steady_clock::now() < until) {
      body = httpRequest(port_, "GET", path).body;
      if (has(body, needle)) return body;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << path << " never showed " << needle << "; last:\n" << body;
    return body;
  }

  std::unique_ptr<Running> runWithMetricsAt(const std::string& addr) {
    return std::make_unique<Running>(
        Words{"run", "-home", "H", "-worker", "w", "-poll", "1h"}, workDir_,
        std::vector<std::string>{"PATH=" + hostPath(FORGELOOM_CHAIN_DIR),
                                 "SCRIPTED_CHAIN_DIR=" + chainDir_.string(),
                                 "FORGELOOM_METRICS_ADDR=" + addr});
  }

  int port_ = 0;
  std::unique_ptr<Running> process_;
};

TEST_F(Metrics, ServeAnswersTheLoopsFiguresAtMetrics) {
  oneOrderToWork();
  std::ofstream(workDir_ / "forgeloom-settings.json") << R"({"poll_seconds": 3600})";
  port_ = freePort();
  process_ =
      start({"serve", "-home", "H", "-worker", "w", "-http", "127.0.0.1:" + std::to_string(port_)});
  waitForPort();

  const HttpResult idle = httpRequest(port_, "GET", "/metrics");
  EXPECT_EQ(idle.status, 200);
  EXPECT_EQ(idle.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_TRUE(has(idle.body, "forgeloom_loop_running 0\n")) << idle.body;
  EXPECT_FALSE(has(idle.body, "forgeloom_last_poll_timestamp_seconds")) << idle.body;

  EXPECT_EQ(httpRequest(port_, "POST", "/api/run/start").status, 200);
  const std::string status = waitFor("/api/status", "\"energy_pending\": 1");
  EXPECT_TRUE(has(status,
                  "\"orders_seen\": 1,\n  \"committed\": 1,\n  \"submitted\": 1,\n  "
                  "\"errors\": 0,"))
      << status;
  const std::string metrics = httpRequest(port_, "GET", "/metrics").body;
  for (const std::string& line :
       {std::string("forgeloom_build_info{version=\""), std::string("forgeloom_loop_running 1\n"),
        std::string("forgeloom_orders_seen_total 1\n"),
        std::string("forgeloom_orders_committed_total 1\n"),
        std::string("forgeloom_orders_submitted_total 1\n"),
        std::string("forgeloom_errors_total 0\n"), std::string("forgeloom_energy_pending 1\n"),
        std::string("forgeloom_last_poll_timestamp_seconds "), runCount("query work orders"),
        runCount("tx work commit-work"), runCount("tx work submit-result"),
        runCount("keys show")}) {
    EXPECT_TRUE(has(metrics, line)) << line << "\n" << metrics;
  }
}

// The metrics path is refused exactly as the dashboard's own routes are.
TEST_F(Metrics, ServeRefusesCrossSiteScrapesAsItsOtherRoutes) {
  port_ = freePort();
  process_ = start({"serve", "-http", "127.0.0.1:" + std::to_string(port_)});
  waitForPort();
  for (const std::string headers : {"Host: evil.example\r\n", "Origin: http://evil.example\r\n"}) {
    SCOPED_TRACE(headers);
    const HttpResult metrics = httpRequest(port_, "GET", "/metrics", "", headers);
    const HttpResult status = httpRequest(port_, "GET", "/api/status", "", headers);
    EXPECT_EQ(metrics.status, 403);
    EXPECT_EQ(metrics.status, status.status);
    EXPECT_EQ(metrics.body, status.body);
    EXPECT_EQ(metrics.header("content-type"), status.header("content-type"));
  }
}

TEST_F(Metrics, RunServesTheMetricsAloneAtTheNamedAddress) {
  oneOrderToWork();
  port_ = freePort();
  process_ = runWithMetricsAt("127.0.0.1:" + std::to_string(port_));
  waitForPort();
  const std::string metrics = waitFor("/metrics", "forgeloom_energy_pending 1\n");
  for (const std::string& line :
       {std::string("forgeloom_loop_running 1\n"), std::string("forgeloom_orders_seen_total 1\n"),
        std::string("forgeloom_orders_committed_total 1\n"),
        std::string("forgeloom_orders_submitted_total 1\n"),
        std::string("forgeloom_errors_total 0\n"),
        std::string("forgeloom_last_poll_timestamp_seconds "), runCount("query work orders"),
        runCount("tx work commit-work"), runCount("tx work submit-result"),
        runCount("keys show")}) {
    EXPECT_TRUE(has(metrics, line)) << line << "\n" << metrics;
  }
  for (const char* path : {"/", "/api/status", "/metrics/"}) {
    const HttpResult other = httpRequest(port_, "GET", path);
    EXPECT_EQ(other.status, 404) << path;
    EXPECT_EQ(other.body, "404 page not found\n") << path;
  }
  const HttpResult foreign = httpRequest(port_, "GET", "/metrics", "", "Host: evil.example\r\n");
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body, "forbidden: unknown host\n");

  // The console is the same as without metrics.
  const Finished finished = process_->stop();
  EXPECT_EQ(finished.out.rfind("forgeloom worker: key=w cap=cpu poll=1h0m0s\n", 0), 0u)
      << finished.out;
  EXPECT_EQ(finished.err, "");
}

// A listing that could not be decoded leaves the last poll where it was (none yet), as the
// status does; a listing run that failed moves it.
TEST_F(Metrics, AListingThatCannotBeDecodedLeavesTheLastPoll) {
  respond("query-work-orders", "not json");
  port_ = freePort();
  process_ = runWithMetricsAt("127.0.0.1:" + std::to_string(port_));
  waitForPort();
  const std::string metrics = waitFor("/metrics", "forgeloom_errors_total 1\n");
  EXPECT_FALSE(has(metrics, "forgeloom_last_poll_timestamp_seconds")) << metrics;
}

// An address that cannot be listened on ends run before any chain run, with the listen error,
// and before the state file is looked at: an unreadable one stays where it is.
TEST_F(Metrics, RunWithAnUnusableAddressEndsWithTheListenError) {
  const std::string cutOff = R"({"recorded": 4, "fai)";
  std::ofstream(workDir_ / "forgeloom-energy-state.json", std::ios::binary) << cutOff;
  const struct {
    std::string addr;
    std::string message;
  } cases[] = {
      {"nonsense", "listen tcp nonsense: address nonsense: missing port in address"},
      {"127.0.0.1:99999", "listen tcp 127.0.0.1:99999: address 99999: invalid port"},
      // Prometheus is told one address to scrape: a port chosen anew at every start is none.
      {"127.0.0.1:",
       "listen tcp 127.0.0.1:: no fixed port; a scrape target needs one, such as "
       "127.0.0.1:9464"},
      {":0", "listen tcp :0: no fixed port; a scrape target needs one, such as :9464"},
  };
  for (const auto& c : cases) {
    const Finished result = runWithMetricsAt(c.addr)->wait();
    EXPECT_EQ(result.exitStatus, 1) << c.addr;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "forgeloom: FORGELOOM_METRICS_ADDR: " + c.message + "\n");
  }
  EXPECT_EQ(callCount(), 0u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(workDir_)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"forgeloom-energy-state.json"});
}

}  // namespace
}  // namespace forgeloom::e2e
