// The energy state file survives a kill at any moment: it always loads, and every entry that was
// reported as stamped and not settled is still in it.
#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include "base/json_read.h"
#include "e2e/harness.h"
#include "energy/energy_recorder.h"
#include "platform/atomic_file.h"

namespace forgeloom::e2e {
namespace {

std::set<std::uint64_t> stampedIds(const std::string& out) {
  std::set<std::uint64_t> ids;
  std::istringstream in(out);
  std::string word;
  std::uint64_t id = 0;
  while (in >> word >> id) ids.insert(id);
  return ids;
}

std::size_t countLines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class EnergyCrash : public ChainTest {};

TEST_F(EnergyCrash, KillAtRandomMomentsLosesNothing) {
  std::mt19937 random(20261215);
  std::uniform_int_distribution<std::size_t> stampsBeforeKill(1, 60);
  std::set<std::uint64_t> unsettledStamped;  // odd ids are never settled
  const std::string statePath = (workDir_ / kEnergyStateFileName).string();

  for (int round = 0; round < 25; ++round) {
    const std::uint64_t firstId = 1000000u * static_cast<std::uint64_t>(round + 1);
    Running burst({workDir_.string(), std::to_string(firstId)}, workDir_, {},
                  hostPath(FORGELOOM_ENERGY_BURST));
    const std::size_t wanted = stampsBeforeKill(random);
    ASSERT_TRUE(
        burst.waitForOut([&](const std::string& out) { return countLines(out) >= wanted; }));
    const Finished killed = burst.stop(StopBy::kill);
    ASSERT_EQ(killed.exitStatus, kKilledStatus);
    for (const std::uint64_t id : stampedIds(killed.out)) {
      if (id % 2 == 1) unsettledStamped.insert(id);
    }

    const std::optional<std::string> bytes = platform::readWholeFile(statePath);
    ASSERT_TRUE(bytes) << "round " << round;
    ASSERT_EQ(jsonSyntaxError(*bytes), std::nullopt) << "round " << round;
    const auto pending = newEnergyRecorder(workDir_.string(), "burst")->pendingSnapshot();
    for (const std::uint64_t id : unsettledStamped) {
      ASSERT_EQ(pending.count(std::to_string(id)), 1u) << "round " << round << ": lost " << id;
    }
  }
  // Each start removed the temporary files that the killed writers left half-written.
  const std::string temporaryPrefix = std::string(kEnergyStateFileName) + ".tmp.";
  for (const auto& entry : std::filesystem::directory_iterator(workDir_)) {
    EXPECT_NE(entry.path().filename().string().rfind(temporaryPrefix, 0), 0u)
        << entry.path().filename().string();
  }
}

}  // namespace
}  // namespace forgeloom::e2e
