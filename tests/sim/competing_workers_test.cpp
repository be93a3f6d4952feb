// Two real workers with two keys against the real simulator, competing for the same 200 orders:
// both list every order open and commit to each, one block decides who has it, and the loser's
// commit fails there. No worker reports, submits or records an order the chain gave the other.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "base/json_read.h"
#include "commands.h"
#include "e2e/harness.h"
#include "energy/energy_recorder.h"
#include "platform/atomic_file.h"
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

// Must stay below the --page-limit of 1000 given to init, so that a worker's first listing can
// show every order; the count of commit attempts at the end relies on that.
constexpr int kOrders = 200;

// Moves on by one character after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa".
std::size_t countOf(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the file is
// missing or unreadable, the test is marked failed and the caller gets an empty state.
energyState workerState(const fs::path& folder) {
  energyState state;
  const std::optional<std::string> bytes =
      platform::readWholeFile((folder / kEnergyStateFileName).string());
  EXPECT_TRUE(bytes) << folder;
  if (bytes) {
    EXPECT_FALSE(jsonUnmarshal(*bytes, state));
  }
  return state;
}

// One worker process and what it has printed. The output is replaced whole at every snapshot,
// never appended to, so counting in it does not count a line twice.
struct Worker {
  std::string key;
  fs::path folder;
  std::unique_ptr<Running> process;
  std::string out;
};

TEST(CompetingWorkers, EachOrderHasOneWorkerAndEachWorkerCountsOnlyItsOwn) {
  forgeloom::testing::TempDir temp;
  const fs::path home = temp.path() / "home";
  fs::create_directories(temp.path() / "bin");
  // The worker runs its chain program by name, so the simulator is linked as velmorad into a
  // folder that PATH points to.
  temp.link("bin/velmorad", VELMORAD_SIM_BINARY);
  SimEnvironment env;
  // Real time and real sleeps, because the workers are separate processes that share this chain
  // and cannot see a clock kept inside the test.
  env.nowMs = wallClockMs;
  env.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  // Both keys belong to one chain, and --order-every 0 keeps the number of orders at kOrders,
  // which the exact counts below need. Short blocks and short waits before verification and
  // payment keep the run brief.
  const SimOutcome init = runSim({"sim",
                                  "init",
                                  "--home",
                                  home.string(),
                                  "--key",
                                  "alice",
                                  "--key",
                                  "bob",
                                  "--initial-orders",
                                  std::to_string(kOrders),
                                  "--zk-share",
                                  "1",
                                  "--rival-share",
                                  "0",
                                  "--order-every",
                                  "0",
                                  "--block-time",
                                  "100ms",
                                  "--verify-after",
                                  "300ms",
                                  "--pay-after",
                                  "300ms",
                                  "--page-limit",
                                  "1000"},
                                 env);
  ASSERT_EQ(init.exitStatus, 0) << init.err;
  const std::vector<std::string> environment = {"PATH=" + (temp.path() / "bin").string(),
                                                "VELMORAD_SIM_HOME=" + home.string(),
                                                "FORGELOOM_CONFIRM_PAUSE=50ms"};

  std::vector<Worker> workers(2);
  workers[0].key = "alice";
  workers[1].key = "bob";
  for (Worker& w : workers) {
    // Each worker has its own folder, since each keeps an energy state file under the same name
    // and would otherwise overwrite the other's.
    w.folder = temp.path() / w.key;
    fs::create_directories(w.folder);
    w.process = std::make_unique<Running>(
        e2e::Words{"run", "-home", home.string(), "-worker", w.key, "-poll", "200ms"}, w.folder,
        environment);
  }

  const auto chain = [&] {
    ChainState state;
    EXPECT_FALSE(loadChainState(home.string(), state));
    return state;
  };
  // Done when the chain holds every order's energy record and the workers have said so (a
  // worker that counted records the chain never took would say more).
  const auto snapshotOut = [](Worker& w) {
    // The condition accepts whatever has been printed so far, so this is a way to copy the output
    // rather than a wait for particular text.
    w.process->waitForOut(
        [&](const std::string& out) {
          w.out = out;
          return true;
        },
        std::chrono::seconds(1));
  };
  const std::regex swept("energy sweep: ([0-9]+) recorded");
  const auto recordedIn = [&](const std::string& out) {
    int sum = 0;
    // Adds up the sweeps: lines reporting 3 and then 5 recorded give 8.
    for (std::sregex_iterator it(out.begin(), out.end(), swept), end; it != end; ++it) {
      sum += std::stoi((*it)[1]);
    }
    return sum;
  };
  // A steady clock, so a change to the system time can neither cut the wait short nor stretch it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(8);
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (Worker& w : workers) snapshotOut(w);
    // The chain can hold the last record before its worker has printed the sweep, so both must be
    // complete before stopping. The sum is compared with >= so that a worker counting too many
    // still ends the loop and then fails on its saved counter below.
    done = chain().Energy.size() == static_cast<std::size_t>(kOrders) &&
           recordedIn(workers[0].out) + recordedIn(workers[1].out) >= kOrders;
  }
  // Stopped before the check on done, so that a timeout also ends both processes and shows their
  // full output.
  for (Worker& w : workers) {
    const Finished finished = w.process->stop();
    w.out = finished.out;
  }
  ASSERT_TRUE(done) << "alice:\n" << workers[0].out << "\nbob:\n" << workers[1].out;

  // Read again now that the workers have stopped and can no longer change it.
  const ChainState state = chain();
  ASSERT_EQ(state.Orders.size(), static_cast<std::size_t>(kOrders));
  std::size_t commitAttempts = 0;
  std::size_t commitsLost = 0;
  std::set<std::string> allSubmitted;
  for (const Worker& w : workers) {
    SCOPED_TRACE(w.key);
    const std::string address = addressForKey(w.key);
    std::set<std::string> onChain;
    std::size_t recordsOnChain = 0;
    for (const SimOrder& order : state.Orders) {
      if (order.Worker == address) onChain.insert(order.Id);
    }
    for (const auto& [id, record] : state.Energy) {
      if (record.Worker == address) {
        ++recordsOnChain;
        // An energy record in this worker's name must be for an order the chain assigned to it.
        EXPECT_EQ(onChain.count(id), 1u) << id;
      }
    }
    // What the worker reports as submitted is exactly what the chain gave it.
    const std::set<std::string> submitted = idsAfter(w.out, "\u2026 for order ");
    EXPECT_EQ(submitted, onChain);
    // The set is shared by both workers, so an insert that finds the id already there means both
    // submitted the same order.
    for (const std::string& id : submitted) EXPECT_TRUE(allSubmitted.insert(id).second) << id;
    EXPECT_EQ(idsAfter(w.out, "energy pending for order "), onChain);
    // "commit failed" is left out on purpose: losing a race for an order is expected here and is
    // counted separately.
    for (const char* trouble : {"submit failed", "not confirmed", "poll error", "parse error",
                                "not stamped", "record attempt"}) {
      EXPECT_EQ(w.out.find(trouble), std::string::npos) << trouble << "\n" << w.out;
    }
    // Its energy counters are the chain's records of its own orders, and nothing waits.
    const energyState saved = workerState(w.folder);
    EXPECT_EQ(saved.Recorded, static_cast<std::int64_t>(recordsOnChain));
    EXPECT_EQ(saved.Failed, 0);
    EXPECT_TRUE(saved.Pending.empty());

    commitAttempts += countOf(w.out, "\u2192 committing to order ");
    commitsLost += countOf(w.out, "commit failed: ");
    // The longer text contains the shorter one, so equal counts mean that every failed commit was
    // lost inside a block and none failed for another reason.
    EXPECT_EQ(countOf(w.out, "commit failed: "),
              countOf(w.out, "commit failed: tx failed in block "));
  }
  // No id was inserted twice, so a size of 200 means each order was submitted by exactly one
  // worker.
  EXPECT_EQ(allSubmitted.size(), static_cast<std::size_t>(kOrders));
  // Both walked the whole first listing: every order was tried twice and lost once.
  EXPECT_EQ(commitAttempts, 2u * kOrders);
  // Of the 400 attempts 200 are lost, which leaves one winning commit for each order.
  EXPECT_EQ(commitsLost, static_cast<std::size_t>(kOrders));
}

}  // namespace
}  // namespace forgeloom::sim::testing
