// `forgeloom run` working in a folder on a full disk: the stamp is reported, then the line that
// the state was not saved, on every pass until there is room; then the file holds the entry.
#include "e2e/harness.h"

#ifdef __linux__  // the small disk is a Linux mount
#include <unistd.h>

#include "base/json_read.h"
#include "energy/energy_recorder.h"
#include "platform/atomic_file.h"
#include "support/small_disk.h"

namespace forgeloom::e2e {
namespace {

namespace fs = std::filesystem;

class DiskFaults : public ChainTest {};

TEST_F(DiskFaults, FullDiskIsReportedAndTheEntryIsSavedOnceThereIsRoom) {
  const testing::SmallDisk disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  disk.fillUp("ballast");
  respond("query-work-orders", R"([{"id":"5","status":"OPEN","job_type":"ZK_PROOF"}])");
  respond("keys-show", "velmora1worker\n");
  Running worker(
      {"run", "-poll", "20ms"}, disk.path(),
      {"PATH=" + hostPath(FORGELOOM_CHAIN_DIR), "SCRIPTED_CHAIN_DIR=" + chainDir_.string()});

  const std::string unsaved = "energy: state not saved: write ";
  ASSERT_TRUE(worker.waitForOut([&](const std::string& out) {
    const std::size_t pending = out.find("\u23f3 energy pending for order 5 (");
    return pending != std::string::npos && out.find(unsaved, pending) != std::string::npos;
  }));
  const std::string statePath = (disk.path() / kEnergyStateFileName).string();
  EXPECT_FALSE(platform::readWholeFile(statePath));

  fs::remove(disk.path() / "ballast");
  ASSERT_TRUE(worker.waitForOut([&](const std::string&) {
    return newEnergyRecorder(disk.path().string(), "w")->pendingCount() == 1;
  }));
  EXPECT_EQ(jsonSyntaxError(*platform::readWholeFile(statePath)), std::nullopt);
  const Finished stopped = worker.stop();
  EXPECT_EQ(stopped.exitStatus, kStoppedStatus);
  EXPECT_NE(stopped.out.find("No space left on device\n"), std::string::npos) << stopped.out;
}

// A folder the worker may not write into, holding a state file it may write: the stamp lands in
// the file and no "not saved" line is printed. Root passes every permission check, so as root
// the binary runs as "nobody" (through setpriv), to whom the folder is another user's.
TEST_F(DiskFaults, StateFileIsWrittenInPlaceInAFolderThatRefusesNewFiles) {
  const fs::path state = workDir_ / kEnergyStateFileName;
  std::ofstream(state) << R"({"pending": {}, "recorded": 2})";
  fs::permissions(state, fs::perms(0666));
  fs::permissions(chainDir_, fs::perms::all);  // the scripted chain logs its calls there
  fs::permissions(workDir_, fs::perms(0555));
  respond("query-work-orders", R"([{"id":"5","status":"OPEN","job_type":"ZK_PROOF"}])");
  respond("keys-show", "velmora1worker\n");
  Words args{"run", "-poll", "20ms"};
  std::string program = hostPath(FORGELOOM_BINARY);
  if (::geteuid() == 0) {
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
    program = "/usr/bin/setpriv";
  }
  Running worker(
      args, workDir_,
      {"PATH=" + hostPath(FORGELOOM_CHAIN_DIR), "SCRIPTED_CHAIN_DIR=" + chainDir_.string()},
      program);
  const bool stamped = worker.waitForOutContaining("\u23f3 energy pending for order 5 (");
  const std::size_t calls = callCount();
  const bool morePasses =
      stamped && worker.waitForOut([&](const std::string&) { return callCount() >= calls + 3; });
  const Finished stopped = worker.stop();
  fs::permissions(workDir_, fs::perms(0755));
  ASSERT_TRUE(stamped && morePasses) << stopped.out << stopped.err;

  EXPECT_EQ(stopped.out.find("not saved"), std::string::npos) << stopped.out;
  const std::unique_ptr<energyRecorder> store = newEnergyRecorder(workDir_.string(), "w");
  EXPECT_EQ(store->pendingCount(), 1);
  EXPECT_EQ(store->countersSnapshot().recorded, 2);
}

}  // namespace
}  // namespace forgeloom::e2e
#endif
