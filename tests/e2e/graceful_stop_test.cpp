// A termination request to the real binary while an order is in flight: the order finishes its
// cycle, the next one is not started, and the process ends with the status of the request.
#include <fstream>

#include "e2e/harness.h"

namespace forgeloom::e2e {
namespace {

std::string order(const std::string& id) {
  return R"({"id":")" + id +
         R"(","status":"ORDER_STATUS_OPEN","job_type":"JOB_ZK_PROOF","spec_hash":"ab"})";
}

bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

class GracefulStop : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    respond("query-work-orders", "[" + order("1") + "," + order("2") + "]");
    respond("keys-show", "velmora1worker\n");
  }
  void delayCommit(int milliseconds) {
    respond("tx-work-commit-work", "{}");
    std::ofstream(chainDir_ / "tx-work-commit-work.sleep") << milliseconds;
  }
  std::size_t runsOf(const std::string& action) const {
    std::size_t n = 0;
    for (const Words& call : calls()) n += call.size() > 2 && call[2] == action ? 1 : 0;
    return n;
  }
};

TEST_F(GracefulStop, RunFinishesTheCommittedOrderAndStartsNoOther) {
  // Long enough for the stop to come while the commit runs, and to be told.
  delayCommit(5000);
  auto worker = start({"run", "-home", "H", "-worker", "w", "-poll", "1h"});
  ASSERT_TRUE(worker->waitForOutContaining("committing to order 1"));
  const Finished result = worker->stop();
  EXPECT_EQ(result.exitStatus, kStoppedStatus);
  EXPECT_TRUE(has(result.out, "stopping: the order in flight finishes first (at most 1m0s)"))
      << result.out;
  EXPECT_TRUE(has(result.out, "\u2713 submitted result")) << result.out;
  EXPECT_TRUE(has(result.out, "energy pending for order 1")) << result.out;
  EXPECT_FALSE(has(result.out, "order 2")) << result.out;
  EXPECT_EQ(runsOf("commit-work"), 1u);
  EXPECT_EQ(runsOf("submit-result"), 1u);
}

// With nothing in flight (the loop waits out its poll interval) the stop is at once.
TEST_F(GracefulStop, RunBetweenPassesEndsAtOnce) {
  respond("query-work-orders", "[]");
  auto worker = start({"run", "-home", "H", "-worker", "w", "-poll", "1h"});
  ASSERT_TRUE(worker->waitForOut([&](const std::string&) { return callCount() >= 1; }));
  const auto asked = std::chrono::steady_clock::now();
  const Finished result = worker->stop();
  EXPECT_EQ(result.exitStatus, kStoppedStatus);
  // Far below the bound of a minute: nothing was waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
}

}  // namespace
}  // namespace forgeloom::e2e
