// Soak: the worker against the simulator with faults on, killed with SIGKILL at random moments
// and started again, for as long as asked (seconds as the first argument, 20 by default).
// Afterwards every order the worker reported as pending energy is recorded on the chain or still
// pending in its state file, the counters add up, and no state file was ever seen unreadable.
#include <sys/prctl.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "base/json_read.h"
#include "chain_state.h"
#include "commands.h"
#include "e2e/harness.h"
#include "energy/energy_recorder.h"
#include "platform/atomic_file.h"
#include "sim_config.h"
#include "support/temp_path.h"
#include "worker_output.h"

namespace forgeloom::sim {
namespace {

using forgeloom::testing::idsAfter;
using forgeloom::testing::wallClockMs;

namespace fs = std::filesystem;
using e2e::Finished;
using e2e::Running;

int gSeconds = 20;

std::int64_t sweptRecorded(const std::string& out) {
  std::int64_t sum = 0;
  const std::regex line("energy sweep: ([0-9]+) recorded");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    sum += std::stoll((*it)[1]);
  }
  return sum;
}

// Reads both state files over and over while the worker and the simulator write them.
class StateFileWatch {
 public:
  explicit StateFileWatch(std::vector<std::string> paths)
      : paths_(std::move(paths)), thread_([this] { watch(); }) {}
  ~StateFileWatch() { stop(); }

  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int reads() const { return reads_; }
  const std::vector<std::string>& unreadable() const { return unreadable_; }

 private:
  void watch() {
    while (!done_) {
      for (const std::string& path : paths_) {
        const std::optional<std::string> bytes = platform::readWholeFile(path);
        if (!bytes) continue;  // not written yet
        ++reads_;
        if (jsonSyntaxError(*bytes)) unreadable_.push_back(path + ":\n" + *bytes);
      }
      // Often enough to land inside writes now and then, without taking a whole core.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  const std::vector<std::string> paths_;
  std::atomic<bool> done_{false};
  std::atomic<int> reads_{0};
  std::vector<std::string> unreadable_;
  std::thread thread_;
};

// Children orphaned by a killed worker (simulator runs) are handed to this process; wait until
// they have all finished so the chain is at rest.
void reapOrphans(bool block) {
  while (true) {
    const pid_t pid = waitpid(-1, nullptr, block ? 0 : WNOHANG);
    if (pid <= 0) return;
  }
}

TEST(Soak, KilledAtRandomTheWorkerLosesNoEnergyRecord) {
  forgeloom::testing::TempDir temp;
  const fs::path home = temp.path() / "home";
  const fs::path work = temp.path() / "work";
  fs::create_directories(work);
  fs::create_directories(temp.path() / "bin");
  temp.link("bin/velmorad", VELMORAD_SIM_BINARY);
  // Asks for a transaction's block at the pace of the chain's blocks.
  const std::vector<std::string> environment = {"PATH=" + (temp.path() / "bin").string(),
                                                "VELMORAD_SIM_HOME=" + home.string(),
                                                "FORGELOOM_CONFIRM_PAUSE=100ms"};

  SimEnvironment env;
  env.nowMs = wallClockMs;
  env.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  const SimOutcome init = runSim(
      {"sim", "init", "--home", home.string(), "--block-time", "100ms", "--verify-after", "300ms",
       "--pay-after", "300ms", "--order-every", "1s", "--commit-timeout", "3s", "--fail", "all=0.1",
       "--slow", "all=0.05", "--slow-time", "300ms", "--prune-after", "5s",
       // A listing of a dozen orders comes in pages.
       "--page-limit", "4"},
      env);
  ASSERT_EQ(init.exitStatus, 0) << init.err;

  const std::string workerStatePath = (work / kEnergyStateFileName).string();
  StateFileWatch watch({workerStatePath, joinHome(home.string(), kStateFileName)});
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> lifetimeMs(300, 4000);
  std::set<std::string> stamped;
  std::int64_t sweepLines = 0;
  int rounds = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(gSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    Running worker({"run", "-home", home.string(), "-poll", "100ms"}, work, environment);
    // The kill comes at a random moment of the worker's life, whatever it is doing.
    std::this_thread::sleep_for(std::chrono::milliseconds(lifetimeMs(random)));
    const Finished killed = worker.stop(e2e::StopBy::kill);
    ASSERT_EQ(killed.exitStatus, e2e::kKilledStatus) << killed.err;
    stamped.merge(idsAfter(killed.out, "energy pending for order "));
    sweepLines += sweptRecorded(killed.out);
    reapOrphans(false);
    ++rounds;
  }
  reapOrphans(true);
  watch.stop();

  for (const std::string& bad : watch.unreadable()) ADD_FAILURE() << "unreadable: " << bad;
  ChainState chain;
  ASSERT_FALSE(loadChainState(home.string(), chain));
  const std::optional<std::string> workerBytes = platform::readWholeFile(workerStatePath);
  ASSERT_TRUE(workerBytes) << "the worker never stamped an order in " << rounds << " rounds";
  ASSERT_EQ(jsonSyntaxError(*workerBytes), std::nullopt);
  const auto store = newEnergyRecorder(work.string(), "validator");
  const auto pending = store->pendingSnapshot();
  const EnergyCounters counters = store->countersSnapshot();

  const std::string address = addressForKey("validator");
  std::int64_t recordedAndSettled = 0;
  for (const auto& [id, record] : chain.Energy) {
    EXPECT_EQ(record.Worker, address) << id;
    if (pending.count(id) == 0) ++recordedAndSettled;
  }
  std::int64_t lost = 0;
  for (const std::string& id : stamped) {
    if (chain.Energy.count(id) == 0 && pending.count(id) == 0) ++lost;
  }
  // Only an entry given up after its attempts may be neither recorded nor pending.
  EXPECT_LE(lost, counters.failed);
  EXPECT_EQ(counters.recorded, recordedAndSettled);
  EXPECT_LE(sweepLines, counters.recorded);  // a kill may fall between the save and the line
  // A pending entry is an order the worker submitted; once its energy is on the chain the
  // order itself may have left the listing.
  for (const auto& [key, entry] : pending) {
    const std::string& id = key.text();
    if (chain.Energy.count(id) > 0) continue;
    const SimOrder* order = findOrder(chain, id);
    ASSERT_NE(order, nullptr) << "pending order " << id << " is unknown to the chain";
    EXPECT_EQ(order->Worker, address) << id;
    EXPECT_NE(order->SubmittedAt, 0) << id;
  }
  EXPECT_GT(counters.recorded, 0);

  std::printf(
      "soak: %d rounds in %ds, %zu orders reported pending, %lld recorded (%lld on the chain), "
      "%zu still pending, %lld given up, %d state file reads\n",
      rounds, gSeconds, stamped.size(), static_cast<long long>(counters.recorded),
      static_cast<long long>(chain.Energy.size()), pending.size(),
      static_cast<long long>(counters.failed), watch.reads());
}

}  // namespace
}  // namespace forgeloom::sim

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) forgeloom::sim::gSeconds = std::max(1, std::atoi(argv[1]));
  // Simulator runs orphaned by a killed worker come to this process, which waits for them.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  return RUN_ALL_TESTS();
}
