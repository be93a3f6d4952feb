// Orders over time: creation, the road from open to paid, lapsed commits, refused results,
// other providers, and pruning.
#include <algorithm>
#include <map>

#include "sim_fixture.h"

namespace forgeloom::sim::testing {
namespace {

// Moves the clock by hand around exact deadlines and checks which status an order then has. Each
// test calls init first, since that creates the chain in the temporary home with genesis at
// kGenesis. commit, submit and record move now_ on to the next block when admitted, so a later
// step counts from that block and not from the call. Listings go through the simulator at the
// current now_, while state() loads the stored chain without passing a clock.
class Transitions : public SimTest {};

TEST_F(Transitions, OneProofFromOpenToPaid) {
  // A proof share of 1 and a rival share of 0 leave one proof order that only the test takes.
  init({"--initial-orders", "1", "--zk-share", "1", "--rival-share", "0"});
  const std::vector<jsonOrder> orders = listing();
  ASSERT_EQ(orders.size(), 1u);
  const jsonOrder& order = orders[0];
  EXPECT_EQ(order.Id, "1");
  EXPECT_TRUE(isOpenZK(order));
  EXPECT_EQ(order.SpecHash.size(), 64u);
  EXPECT_EQ(order.SpecHash.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The digit check below passes on an empty string too, so emptiness is ruled out first.
  EXPECT_FALSE(order.BountyAmount.empty());
  EXPECT_EQ(order.BountyAmount.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(order.BountyDenom, "nulox");

  // Starts inside a block: the commit lands at genesis + 100, the clock goes to 200, and the
  // submit lands at 300, so verification is due at 600 and payment at 900.
  now_ += 50;
  ASSERT_EQ(codeOf(commit("1")), 0);
  EXPECT_EQ(statusOf("1"), "ORDER_STATUS_COMMITTED");
  now_ += 100;
  ASSERT_EQ(codeOf(submit("1", digestFor("1"))), 0);
  const std::int64_t submittedAt = now_;  // the submit's block

  const std::vector<std::pair<std::int64_t, std::string>> expected = {
      {0, "ORDER_STATUS_SUBMITTED"},  {299, "ORDER_STATUS_SUBMITTED"},
      {300, "ORDER_STATUS_VERIFIED"}, {599, "ORDER_STATUS_VERIFIED"},
      {600, "ORDER_STATUS_PAID"},     {60000, "ORDER_STATUS_PAID"},  // ours, energy unrecorded
  };
  for (const auto& [after, status] : expected) {
    // Set from submittedAt rather than added up, so the offsets in the table don't accumulate.
    now_ = submittedAt + after;
    EXPECT_EQ(statusOf("1"), status) << after << " ms after the submit";
  }
}

TEST_F(Transitions, TransitionsDueWhileNobodyAskedAreAllApplied) {
  init({"--initial-orders", "1", "--zk-share", "1", "--rival-share", "0"});
  ASSERT_EQ(codeOf(commit("1")), 0);
  now_ += 100;
  ASSERT_EQ(codeOf(submit("1", digestFor("1"))), 0);
  now_ += 5000;
  // This query comes before state() because it runs the simulator at the new time, which brings
  // the stored chain up to date.
  EXPECT_EQ(statusOf("1"), "ORDER_STATUS_PAID");
  const ChainState chain = state();
  ASSERT_EQ(chain.Orders.size(), 1u);
  // Each step carries the time it fell due, not the time it was noticed.
  EXPECT_EQ(chain.Orders[0].VerifiedAt, chain.Orders[0].SubmittedAt + 300);
  EXPECT_EQ(chain.Orders[0].PaidAt, chain.Orders[0].SubmittedAt + 600);
}

TEST_F(Transitions, AResultThatDoesNotMatchTheSpecificationIsRejected) {
  init({"--initial-orders", "1", "--zk-share", "1", "--rival-share", "0"});
  ASSERT_EQ(codeOf(commit("1")), 0);
  now_ += 100;
  // The digest is hashed with another key's name but sent by the validator. The submit still gets
  // code 0; the mismatch shows only when verification falls due 300 ms later.
  ASSERT_EQ(codeOf(submit("1", digestFor("1", "someone-else"))), 0);
  now_ += 300;
  EXPECT_EQ(statusOf("1"), "ORDER_STATUS_REJECTED");
}

TEST_F(Transitions, ACommitWithoutResultLapsesAndTheOrderOpensAgain) {
  init(
      {"--initial-orders", "1", "--zk-share", "1", "--rival-share", "0", "--commit-timeout", "2s"});
  ASSERT_EQ(codeOf(commit("1")), 0);
  // Counted from the commit's block, where tx left the clock: 1999 ms is the last moment within
  // the 2s timeout.
  now_ += 1999;
  EXPECT_EQ(statusOf("1"), "ORDER_STATUS_COMMITTED");
  now_ += 1;
  EXPECT_EQ(statusOf("1"), "ORDER_STATUS_OPEN");
  EXPECT_EQ(codeOf(commit("1")), 0);
}

TEST_F(Transitions, NewOrdersComeAtTheRateAndStopAtTheCapOnOpenOrders) {
  // init already passes an interval of 0; the one appended here takes its place.
  init({"--initial-orders", "0", "--order-every", "1s", "--max-open", "3", "--zk-share", "1",
        "--rival-share", "0"});
  now_ += 999;
  EXPECT_TRUE(listing().empty());
  now_ += 1;
  EXPECT_EQ(listing().size(), 1u);
  now_ += 60000;
  const std::vector<jsonOrder> orders = listing();
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[2].Id, "3");
  // Taking one makes room for the next.
  ASSERT_EQ(codeOf(commit("2")), 0);
  now_ += 1000;
  // Order 2 is still listed but no longer open, so the cap of 3 leaves room for a fourth.
  EXPECT_EQ(listing().size(), 4u);
}

TEST_F(Transitions, OtherProvidersTakeOtherJobsAndSomeProofsSoTheListingIsAMix) {
  init({"--initial-orders", "0", "--order-every", "200ms", "--max-open", "50", "--zk-share", "0.5",
        "--rival-share", "0.3", "--prune-after", "1h"});
  now_ += 20000;
  std::map<std::string, int> byStatus;
  int openProofs = 0;
  int provenByOthers = 0;
  for (const jsonOrder& order : listing()) {
    if (isOpenZK(order)) ++openProofs;
  }
  for (const NamedStatus& order : statusNames()) {
    ++byStatus[order.Status];
    // This test sends no transactions, so a paid proof must be another provider's work.
    if (order.JobType == "JOB_ZK_PROOF" && order.Status == "ORDER_STATUS_PAID") ++provenByOthers;
  }
  // Other providers take every other job within four blocks.
  for (const SimOrder& order : state().Orders) {
    // Four blocks of 100 ms; younger orders may still be open.
    if (order.JobType != "JOB_ZK_PROOF" && order.CreatedAt + 400 <= now_) {
      EXPECT_NE(order.Status, "ORDER_STATUS_OPEN") << order.Id;
    }
  }
  EXPECT_GT(openProofs, 0);
  EXPECT_GT(provenByOthers, 0);
  EXPECT_GT(byStatus["ORDER_STATUS_PAID"], 0);
  EXPECT_GE(byStatus.size(), 3u);
}

TEST_F(Transitions, TheSameSeedAndClockGiveTheSameChain) {
  init({"--initial-orders", "5", "--order-every", "300ms", "--seed", "7"});
  now_ += 5000;
  const std::vector<jsonOrder> first = listing();
  forgeloom::testing::TempDir otherHome;
  SimEnvironment other = env_;
  // Genesis must match the first chain's, and now_ is already 5000 ms past it, so init runs at
  // kGenesis and the clock catches up afterwards.
  other.nowMs = [] { return kGenesis; };
  ASSERT_EQ(runSim({"sim", "init", "--home", otherHome.path().string(), "--block-time", "100ms",
                    "--verify-after", "300ms", "--pay-after", "300ms", "--order-every", "300ms",
                    "--initial-orders", "5", "--seed", "7"},
                   other)
                .exitStatus,
            0);
  other.nowMs = [this] { return now_; };
  const SimOutcome again = runSim({"query", "work", "orders", "--home", otherHome.path().string(),
                                   "--node", "n", "--chain-id", "velmoradev-1", "--output", "json"},
                                  other);
  const std::vector<jsonOrder> second = parseOrders(again.out).listing->Orders;
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].SpecHash, second[i].SpecHash);
    EXPECT_EQ(first[i].Status, second[i].Status);
  }
}

TEST_F(Transitions, PaidOrdersLeaveTheListingOnlyOnceTheirEnergyStoryIsOver) {
  init({"--initial-orders", "2", "--zk-share", "1", "--rival-share", "0", "--prune-after", "10s"});
  // Accounts is keyed by address. The record below passes only if this one belongs to the
  // validator, who did the work.
  const std::string address = state().Accounts.begin()->first;
  ASSERT_EQ(codeOf(commit("1")), 0);
  now_ += 100;
  ASSERT_EQ(codeOf(commit("2")), 0);
  now_ += 100;
  ASSERT_EQ(codeOf(submit("1", digestFor("1"))), 0);
  now_ += 100;
  ASSERT_EQ(codeOf(submit("2", digestFor("2"))), 0);
  now_ += 700;
  ASSERT_EQ(codeOf(record("1", address)), 0);
  // Both orders were paid over 10s ago by now, so the energy record is what sets them apart.
  now_ += 20000;
  EXPECT_EQ(statusOf("1"), "(not listed)");
  EXPECT_EQ(statusOf("2"), "ORDER_STATUS_PAID");  // still waiting for its energy record
  // The record outlives the listing.
  now_ += 100;
  EXPECT_NE(rawLogOf(record("1", address)).find("already recorded"), std::string::npos);
}

}  // namespace
}  // namespace forgeloom::sim::testing
