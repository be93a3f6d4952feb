// The dashboard record, its feed and routes in-process, and the loop under concurrent requests.
#include "dashboard/dashboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "dashboard/routes.h"
#include "http/cross_site.h"
#include "support/fake_runner.h"
#include "support/loop_dashboard.h"
#include "support/temp_path.h"

namespace forgeloom {
namespace {

using testing::FakeRunner;

TEST(Feed, KeepsTheFiftyNewestLinesNewestFirst) {
  const std::unique_ptr<dashboard> d = newDashboardWith({});
  for (int i = 1; i <= 51; ++i) d->note("line " + std::to_string(i));
  const std::vector<std::string> feed = d->status().RecentActions;
  ASSERT_EQ(feed.size(), 50u);
  EXPECT_EQ(feed.front(), "line 51");
  EXPECT_EQ(feed.back(), "line 2");
}

TEST(CrossSiteRefusal, AcceptsOwnOriginsAndAddressHostsOnly) {
  struct Case {
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    std::string_view listenHost;
    bool refused;
  };
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, "127.0.0.1", false},
      {"127.0.0.1:8900", std::nullopt, "127.0.0.1", false},
      {"LOCALHOST:8900", "http://localhost:8900", "127.0.0.1", false},
      {"[fe80::1]:8900", "http://[fe80::1]:8900", "", false},
      {"dash.lan:8900", std::nullopt, "dash.lan", false},
      {"192.168.1.20:8900", "http://192.168.1.20:8900", "", false},
      {"127.0.0.1:8900", "http://127.0.0.1:8901", "127.0.0.1", true},
      {"127.0.0.1:8900", "https://evil.example", "127.0.0.1", true},
      {std::nullopt, "http://127.0.0.1:8900", "127.0.0.1", true},
      {"rebind.example:8900", std::nullopt, "127.0.0.1", true},
      {"rebind.example:8900", "http://rebind.example:8900", "127.0.0.1", true},
      {"1.2.3.4.example", std::nullopt, "", true},
      {"256.1.1.1", std::nullopt, "", true},
  };
  for (const Case& c : cases) {
    HttpRequest r;
    r.host = c.host;
    r.origin = c.origin;
    EXPECT_EQ(crossSiteRefusal(r, c.listenHost).has_value(), c.refused)
        << c.host.value_or("-") << " " << c.origin.value_or("-");
  }
}

TEST(Routes, TargetsInAbsoluteFormRouteByTheirPath) {
  const testing::TempDir dir;
  const testing::ScopedWorkingDirectory inDir(dir.path());
  const std::unique_ptr<dashboard> d = newDashboardWith({});
  const RequestRouter route = mux(*d, "127.0.0.1");
  struct Case {
    std::string_view target;
    int status;
    std::string_view contentType;
  };
  const std::vector<Case> cases{
      {"http://127.0.0.1:8900/api/status?x=1", 200, "application/json"},
      {"HTTPS://localhost/api/settings", 200, "application/json"},
      {"http://127.0.0.1:8900/", 200, "text/html; charset=utf-8"},
      {"http://127.0.0.1:8900", 404, "text/plain; charset=utf-8"},
      {"http://127.0.0.1:8900?/api/status", 404, "text/plain; charset=utf-8"},
      {"/api/status?next=http://x/", 200, "application/json"},
      {"/x://y/api/status", 404, "text/plain; charset=utf-8"},
      {"1http://h/api/status", 404, "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    HttpRequest r;
    r.method = "GET";
    r.target = c.target;
    HttpReply reply;
    route(r, reply);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.contentType, c.contentType) << c.target;
  }
}

std::string listing() {
  return R"([{"id":"1","status":"OPEN","job_type":"ZK_PROOF","spec_hash":"a"},)"
         R"({"id":"2","status":"ORDER_STATUS_OPEN","job_type":"JOB_ZK_PROOF","spec_hash":"b"},)"
         R"({"id":"3","status":"ORDER_STATUS_VERIFIED","job_type":"JOB_ZK_PROOF"}])";
}

std::int64_t counter(const dashboard& d, std::int64_t Status::*field) {
  return d.status().Loop.*field;
}

// Requests of every route from several threads while loop tasks work, start and stop: run
// under ThreadSanitizer, this shows every shared field goes through the dashboard's lock.
TEST(ConcurrentDashboard, RequestsWhileTheLoopWorks) {
  const testing::TempDir dir;
  const testing::ScopedWorkingDirectory inDir(dir.path());
  FakeRunner chain;
  chain.reply = [](const testing::Words& words) {
    if (words[0] == "query") return testing::succeeded(listing());
    if (words[0] == "keys") return testing::succeeded("velmora1worker\n");
    return testing::succeeded("{}");
  };
  std::unique_ptr<dashboard> d =
      testing::loopDashboard([&](const ConnectionSettings&) { return chain.runner(); }, 0);
  const RequestRouter route = mux(*d, "127.0.0.1");

  std::atomic<bool> done{false};
  auto client = [&](std::string_view method, std::string_view target, std::string_view body) {
    while (!done) {
      HttpRequest r;
      r.method = method;
      r.target = target;
      r.host = "127.0.0.1:8900";
      r.body = body;
      HttpReply reply;
      route(r, reply);
      ASSERT_EQ(reply.status, 200) << target << ": " << reply.body;
    }
  };
  std::vector<std::thread> clients;
  clients.emplace_back(client, "GET", "/api/status", "");
  clients.emplace_back(client, "GET", "/api/settings", "");
  clients.emplace_back(client, "GET", "/api/hardware", "");
  clients.emplace_back(client, "POST", "/api/run/start", "");
  clients.emplace_back(client, "POST", "/api/run/stop", "");

  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (counter(*d, &Status::Submitted) < 20 && std::chrono::steady_clock::now() < bound) {
    std::this_thread::yield();
  }
  done = true;
  for (std::thread& t : clients) t.join();
  EXPECT_GE(counter(*d, &Status::Submitted), 20);

  d->stopLoop();
  d.reset();  // waits for every loop task
  EXPECT_GE(chain.callsStartingWith({"tx", "work", "submit-result"}).size(), 20u);
}

TEST(Loop, StopEndsTheWaitAndAStartWhileRunningLaunchesNothing) {
  const testing::TempDir dir;
  const testing::ScopedWorkingDirectory inDir(dir.path());
  FakeRunner chain;
  chain.reply = [](const testing::Words&) { return testing::succeeded("[]"); };
  std::unique_ptr<dashboard> d =
      testing::loopDashboard([&](const ConnectionSettings&) { return chain.runner(); }, 3600);
  ASSERT_FALSE(d->startLoop().alreadyRunning);
  ASSERT_TRUE(d->startLoop().alreadyRunning);
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (chain.calls().empty() && std::chrono::steady_clock::now() < bound) {
    std::this_thread::yield();
  }
  d->stopLoop();
  // The destructor waits for the task, which must end without waiting out the hour.
  d.reset();
  EXPECT_EQ(chain.calls().size(), 1u);
}

// A chain whose listing holds every pass until released, counting the passes inside it at once.
class HeldListing {
 public:
  runnerFunc runner() {
    return testing::byWords([this](const testing::Words& words) {
      if (words[0] == "keys") return testing::succeeded("velmora1worker\n");
      if (words[0] != "query") {
        const std::lock_guard<std::mutex> lock(mu_);
        if (words[2] == "commit-work") ++commits_;
        return testing::succeeded("{}");
      }
      std::unique_lock<std::mutex> lock(mu_);
      ++listings_;
      mostAtOnce_ = std::max(mostAtOnce_, ++inside_);
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      --inside_;
      return testing::succeeded(R"([{"id":"1","status":"OPEN","job_type":"ZK_PROOF"}])");
    });
  }
  bool waitForListings(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return listings_ >= n; });
  }
  void release() {
    {
      const std::lock_guard<std::mutex> lock(mu_);
      released_ = true;
    }
    changed_.notify_all();
  }
  int listings() const { return locked(listings_); }
  int mostAtOnce() const { return locked(mostAtOnce_); }
  int commits() const { return locked(commits_); }

 private:
  int locked(const int& value) const {
    const std::lock_guard<std::mutex> lock(mu_);
    return value;
  }
  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool released_ = false;
  int inside_ = 0;
  int mostAtOnce_ = 0;
  int listings_ = 0;
  int commits_ = 0;
};

// Quick stops and starts while a pass is in flight: no second pass starts beside it, and after
// the last stop the pass in flight still works its listed order (a stop ends the loop after the
// pass), and no further pass follows.
TEST(ConcurrentLoop, StartsAndStopsNeverRunTwoPassesAtOnce) {
  const testing::TempDir dir;
  const testing::ScopedWorkingDirectory inDir(dir.path());
  HeldListing chain;
  std::unique_ptr<dashboard> d =
      testing::loopDashboard([&](const ConnectionSettings&) { return chain.runner(); }, 3600);
  ASSERT_FALSE(d->startLoop().alreadyRunning);
  ASSERT_TRUE(chain.waitForListings(1));
  for (int i = 0; i < 100; ++i) {
    d->stopLoop();
    ASSERT_FALSE(d->startLoop().alreadyRunning);
    std::this_thread::yield();
  }
  d->stopLoop();
  chain.release();
  // The pass in flight works its order after the stop, and no pass follows it.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (chain.commits() == 0 && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  d.reset();  // waits for every task

  EXPECT_EQ(chain.mostAtOnce(), 1);
  EXPECT_EQ(chain.listings(), 1);
  EXPECT_EQ(chain.commits(), 1);
}

// A poll interval of 0 or less (a hand-edited file) means passes back to back.
TEST(Loop, PollPauseHasNoLowerBoundAndNeverOverflows) {
  using std::chrono::seconds;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const seconds aYear(365LL * 24 * 60 * 60);
  const std::vector<std::pair<std::int64_t, seconds>> cases = {
      {kMin, seconds(0)}, {-5, seconds(0)},      {0, seconds(0)}, {1, seconds(1)},
      {60, seconds(60)},  {3600, seconds(3600)}, {kMax, aYear},
  };
  for (const auto& [poll, pause] : cases) EXPECT_EQ(pollPause(poll), pause) << poll;
}

// A poll interval from a hand-edited file that is too large for the clock: the loop waits a
// year after its pass (the longest pause) instead of listing again at once. The loop's clock is
// moved by hand; each read of it is counted, so the test knows the loop has seen each new time.
class HandClock {
 public:
  LoopClock clock() {
    return {[this] {
              const std::lock_guard<std::mutex> lock(mu_);
              ++reads_;
              changed_.notify_all();
              return now_;
            },
            std::chrono::milliseconds(1)};
  }
  // Moves the clock on, then waits until the loop has read it twice more (a whole wait step).
  bool advance(std::chrono::nanoseconds by) {
    std::unique_lock<std::mutex> lock(mu_);
    now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
    const int seen = reads_;
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return reads_ >= seen + 2; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  int reads_ = 0;
};

TEST(Loop, AHugePollIntervalPausesAYearAfterThePass) {
  const testing::TempDir dir;
  const testing::ScopedWorkingDirectory inDir(dir.path());
  FakeRunner chain;
  chain.reply = [](const testing::Words&) { return testing::succeeded("[]"); };
  HandClock time;
  testing::writePollSeconds(std::numeric_limits<std::int64_t>::max());
  DashboardSetup setup;
  setup.home = "H";
  setup.worker = "w";
  setup.makeRunner = [&](const ConnectionSettings&) { return chain.runner(); };
  setup.clock = time.clock();
  std::unique_ptr<dashboard> d = newDashboardWith({}, std::move(setup));
  const auto listings = [&] { return chain.callsStartingWith({"query"}).size(); };
  ASSERT_FALSE(d->startLoop().alreadyRunning);
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (listings() == 0 && std::chrono::steady_clock::now() < bound) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(time.advance(std::chrono::seconds(0)));  // the pass is over, the pause begun
  EXPECT_EQ(listings(), 1u);
  ASSERT_TRUE(time.advance(std::chrono::hours(24 * 364)));
  EXPECT_EQ(listings(), 1u) << "the pause ended before its year";
  ASSERT_TRUE(time.advance(std::chrono::hours(24 * 2)));
  while (listings() < 2 && std::chrono::steady_clock::now() < bound + std::chrono::seconds(30)) {
    std::this_thread::yield();
  }
  EXPECT_EQ(listings(), 2u) << "no pass after the year";
  EXPECT_EQ(d->settings().PollSeconds, std::numeric_limits<std::int64_t>::max());  // as loaded
  d->stopLoop();
}

}  // namespace
}  // namespace forgeloom
