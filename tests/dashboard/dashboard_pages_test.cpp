// The dashboard loop over a listing that comes in pages: it works and counts the orders of every
// page, and a walk that breaks off commits nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dashboard/dashboard.h"
#include "support/fake_runner.h"
#include "support/loop_dashboard.h"
#include "support/temp_path.h"

namespace forgeloom {
namespace {

using testing::FakeRunner;
using testing::Words;

// The two pages hold one PAID order (1) and two OPEN ones (2 and 3), so a full walk finds two
// orders to work. The first page's next_key makes the walk go on, and the null on the second ends
// it.
const char kFirstPage[] =
    R"({"orders":[{"id":"1","status":"PAID","job_type":"ZK_PROOF"},)"
    R"({"id":"2","status":"OPEN","job_type":"ZK_PROOF"}],"pagination":{"next_key":"Mw=="}})";
const char kSecondPage[] =
    R"({"orders":[{"id":"3","status":"OPEN","job_type":"ZK_PROOF"}],"pagination":{"next_key":null}})";

// Runs the loop's first pass against chain and gives the status once `done` holds.
template <class Done>
Status afterFirstPass(FakeRunner& chain, Done done) {
  // The 3600 second poll interval outlasts the 30 second bound below, so the figures come from a
  // single pass.
  std::unique_ptr<dashboard> d =
      testing::loopDashboard([&](const ConnectionSettings&) { return chain.runner(); }, 3600);
  EXPECT_FALSE(d->startLoop().refused);
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // If `done` never holds, the loop gives up at the bound and the caller's expectations fail
  // instead of the test hanging.
  while (!done(d->loopFigures()) && std::chrono::steady_clock::now() < bound) {
    std::this_thread::yield();
  }
  d->stopLoop();
  const Status status = d->loopFigures();
  // Waits for the loop's task, which still uses the caller's chain through the captured reference.
  // The figures must be copied before this.
  d.reset();
  return status;
}

TEST(DashboardPages, OrdersOfEveryPageAreWorkedAndCounted) {
  const testing::TempDir dir;
  const testing::ScopedWorkingDirectory inDir(dir.path());
  FakeRunner chain;
  chain.reply = [](const Words& words) {
    // The first listing call has exactly three words; a call for a further page has more.
    if (words[0] == "query")
      return testing::succeeded(words.size() == 3 ? kFirstPage : kSecondPage);
    if (words[0] == "keys") return testing::succeeded("velmora1worker\n");
    return testing::succeeded("{}");
  };
  const Status status = afterFirstPass(chain, [](const Status& s) { return s.Submitted >= 2; });
  EXPECT_EQ(status.OrdersSeen, 2);
  EXPECT_EQ(status.Submitted, 2);
  std::vector<std::string> committed;
  for (const Words& call : chain.callsStartingWith({"tx", "work", "commit-work"})) {
    // The order id follows the three words matched above.
    committed.push_back(call[3]);
  }
  EXPECT_EQ(committed, (std::vector<std::string>{"2", "3"}));
}

TEST(DashboardPages, AWalkThatBreaksOffIsAPollErrorAndCommitsNothing) {
  const testing::TempDir dir;
  const testing::ScopedWorkingDirectory inDir(dir.path());
  FakeRunner chain;
  chain.reply = [](const Words& words) {
    if (words[0] == "query" && words.size() == 3) return testing::succeeded(kFirstPage);
    if (words[0] == "query") return testing::failed("", "exit status 1");
    // A transaction would succeed here, so the empty call list below shows that none was tried.
    return testing::succeeded("{}");
  };
  const Status status = afterFirstPass(chain, [](const Status& s) { return s.Errors >= 1; });
  EXPECT_EQ(status.LastError, "poll: listing page 2: exit status 1");
  // Order 2 was open on the page that did arrive, yet it isn't counted: a broken walk drops the
  // earlier pages too.
  EXPECT_EQ(status.OrdersSeen, 0);
  EXPECT_TRUE(chain.callsStartingWith({"tx"}).empty());
}

}  // namespace
}  // namespace forgeloom
