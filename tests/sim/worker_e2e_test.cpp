// The real worker and the real simulator, the simulator first on PATH as "velmorad": orders get
// committed, submitted, verified and their energy recorded. Also: runs of the simulator that
// overlap take turns on the state file.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "commands.h"
#include "e2e/harness.h"
#include "energy/energy_recorder.h"
#include "sim_fixture.h"
#include "support/temp_path.h"
#include "worker_output.h"

namespace forgeloom::sim::testing {
namespace {

using forgeloom::testing::idsAfter;
using forgeloom::testing::wallClockMs;

namespace fs = std::filesystem;
using e2e::Finished;
using e2e::Running;

// Each test gets a fresh temporary tree: a chain home, a working folder for the worker and a bin
// folder holding the simulator. The simulator runs in two ways, inside the test process through
// sim() and as child processes, and both work on the state under home_. Tests therefore set the
// chain up with sim(), let the children act on it, and judge the outcome by loading that state
// again with chain().
class RealPrograms : public ::testing::Test {
 protected:
  RealPrograms() {
    home_ = temp_.path() / "home";
    work_ = temp_.path() / "work";
    fs::create_directories(work_);
    // The bin folder has to exist before the link is made, because creating a symlink does not
    // create its parent folder.
    fs::create_directories(temp_.path() / "bin");
    temp_.link("bin/velmorad", VELMORAD_SIM_BINARY);
    // Runs inside the test process use the real clock and real sleeps, since they share one chain
    // with child processes that live in real time.
    env_.nowMs = wallClockMs;
    env_.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  }

  // PATH names the bin folder alone, so a lookup of "velmorad" through it cannot reach an
  // installed program of that name.
  std::vector<std::string> environment() const {
    return {"PATH=" + (temp_.path() / "bin").string(), "VELMORAD_SIM_HOME=" + home_.string()};
  }
  SimOutcome sim(Words words) { return runSim(words, env_); }
  // A failed load marks the test as failed but does not end it; the caller then gets the state as
  // the load left it.
  ChainState chain() const {
    ChainState state;
    EXPECT_FALSE(loadChainState(home_.string(), state));
    return state;
  }

  forgeloom::testing::TempDir temp_;
  fs::path home_;
  fs::path work_;
  SimEnvironment env_;
};

TEST_F(RealPrograms, TheWorkerGetsOrdersThroughToRecordedEnergy) {
  // The two 300 ms delays add 0.6 s to an order and a new order comes each second, so three energy
  // records should take seconds, well inside the 90 s wait below.
  const SimOutcome init =
      sim({"sim", "init", "--home", home_.string(), "--block-time", "100ms", "--verify-after",
           "300ms", "--pay-after", "300ms", "--order-every", "1s", "--rival-share", "0"});
  ASSERT_EQ(init.exitStatus, 0) << init.err;

  Running worker({"run", "-home", home_.string(), "-poll", "200ms"}, work_, environment());
  // The condition ignores the console text and looks at the chain's own state, so a printed claim
  // of success is not enough.
  const bool recorded = worker.waitForOut(
      [&](const std::string&) { return chain().Energy.size() >= 3; }, std::chrono::seconds(90));
  // The worker is stopped before anything is asserted: its full output is then at hand for failure
  // messages, and it no longer changes the files read below.
  const Finished finished = worker.stop();
  ASSERT_TRUE(recorded) << finished.out << finished.err;

  const std::string& out = finished.out;
  // Each transaction is confirmed in its block before the next one goes out.
  for (const char* trouble :
       {"commit failed", "submit failed", "poll error", "parse error", "not stamped"}) {
    EXPECT_EQ(out.find(trouble), std::string::npos) << out;
  }
  EXPECT_NE(out.find("energy sweep: "), std::string::npos) << out;

  const ChainState state = chain();
  const std::string worker_address = addressForKey("validator");
  for (const auto& [id, record] : state.Energy) {
    EXPECT_EQ(record.Worker, worker_address) << id;
  }
  // Opens the store in the folder the worker ran in, to read what it left on disk.
  const auto store = newEnergyRecorder(work_.string(), "validator");
  const auto pending = store->pendingSnapshot();
  // An id found in neither place gives 0, which means its energy was lost; one place gives 1, both
  // give 2.
  for (const std::string& id : idsAfter(out, "energy pending for order ")) {
    // Both at once when the stop came between the record and the state file write.
    EXPECT_GE(state.Energy.count(id) + pending.count(id), 1u) << id;
  }
  // Every order the worker saw settled on the chain and recorded is counted once.
  std::int64_t recordedOnChainOnly = 0;
  // Each comparison adds 0 or 1. With four records on the chain and one of them still pending
  // here, the sum is 3, as the worker had not yet counted that one.
  for (const auto& [id, record] : state.Energy) recordedOnChainOnly += pending.count(id) == 0;
  EXPECT_EQ(store->countersSnapshot().recorded, recordedOnChainOnly);
}

TEST_F(RealPrograms, OnAChainOf300OrdersTheNewestOpenOrderIsCommittedInTheFirstPass) {
  const SimOutcome init = sim({"sim", "init", "--home", home_.string(), "--initial-orders", "300",
                               "--zk-share", "0", "--order-every", "0", "--block-time", "1s"});
  ASSERT_EQ(init.exitStatus, 0) << init.err;
  // Only the newest order is an open proof that no other provider takes.
  ChainState state = chain();
  // The edits below need a last element, and the worker's output is matched against id 300.
  ASSERT_EQ(state.Orders.size(), 300u);
  state.Orders.back().JobType = kJobZkProof;
  state.Orders.back().RivalAt = 0;
  ASSERT_FALSE(saveChainState(home_.string(), state));

  // With an hour between polls, a commit seen during the wait comes from the first pass.
  Running worker({"run", "-home", home_.string(), "-poll", "1h", "-energy=false"}, work_,
                 environment());
  // The newline makes the match wait for the complete line and rules out a longer id such as 3001.
  const bool submitted = worker.waitForOutContaining("for order 300\n");
  const Finished finished = worker.stop();
  ASSERT_TRUE(submitted) << finished.out << finished.err;
  EXPECT_NE(finished.out.find("\u2192 committing to order 300 "), std::string::npos);
  EXPECT_EQ(finished.out.find("poll error"), std::string::npos) << finished.out;
  EXPECT_EQ(chain().Orders.back().Status, kStatusSubmitted);
}

TEST_F(RealPrograms, OverlappingRunsTakeTurnsAndLoseNoChange) {
  constexpr int kRuns = 8;
  Words init{"sim", "init", "--home", home_.string(), "--initial-orders", std::to_string(kRuns),
             "--order-every", "0",
             // Only proof orders and no rival providers, so nothing but these commits changes an
             // order however slowly the runs go (sanitizer builds).
             "--zk-share", "1", "--rival-share", "0"};
  // Run i signs with key k<i> and commits to order i + 1, so no two runs share a key or an order
  // and the state file is what they contend for.
  for (int i = 0; i < kRuns; ++i) {
    init.push_back("--key");
    init.push_back("k" + std::to_string(i));
  }
  ASSERT_EQ(sim(init).exitStatus, 0);

  // All runs are started before the first is waited for; waiting inside the starting loop would
  // run them one after another.
  std::vector<std::unique_ptr<Running>> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(std::make_unique<Running>(Words{"tx",
                                                   "work",
                                                   "commit-work",
                                                   std::to_string(i + 1),
                                                   "1nulox",
                                                   "--from",
                                                   "k" + std::to_string(i),
                                                   "--fees",
                                                   "1nulox",
                                                   "--yes",
                                                   "--keyring-backend",
                                                   "test",
                                                   "--home",
                                                   home_.string(),
                                                   "--node",
                                                   "n",
                                                   "--chain-id",
                                                   "velmoradev-1",
                                                   "--output",
                                                   "json",
                                                   "--gas",
                                                   "1"},
                                             work_, environment(), VELMORAD_SIM_BINARY));
  }
  for (auto& run : runs) {
    const Finished finished = run->wait();
    EXPECT_EQ(finished.exitStatus, 0) << finished.err;
    EXPECT_NE(finished.out.find("\"code\":0"), std::string::npos) << finished.out;
  }
  // Catches a lost update: if two runs both read a count of 3 and both wrote 4, the total would
  // end at 7 instead of 8.
  EXPECT_EQ(chain().TxCount, kRuns);
  // Each commit runs in the next block: the listing shows them all once it is made.
  const auto allCommitted = [&] {
    // Only the exit status of the listing is used; the order statuses come from the state loaded
    // after it.
    const SimOutcome listed = sim({"query", "work", "orders", "--home", home_.string(), "--node",
                                   "n", "--chain-id", "velmoradev-1", "--output", "json"});
    const ChainState state = chain();
    return listed.exitStatus == 0 &&
           std::all_of(state.Orders.begin(), state.Orders.end(),
                       [](const SimOrder& order) { return order.Status == kStatusCommitted; });
  };
  // The steady clock keeps the limit at 60 s even if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!allCommitted() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Running out of time above is no failure by itself; this loop reports it and names each order
  // left uncommitted.
  for (const SimOrder& order : chain().Orders) {
    EXPECT_EQ(order.Status, kStatusCommitted) << order.Id;
  }
}

}  // namespace
}  // namespace forgeloom::sim::testing
