// Both state files on a disk that fails them: full, read-only, or a folder where the file should
// be. The file on disk is always a whole old or new state, a failed write is reported, nothing
// that was stamped is dropped from memory, and the first write after the disk recovers saves it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "base/json_read.h"
#include "dashboard/dashboard.h"
#include "dashboard/routes.h"
#include "energy/energy_recorder.h"
#include "platform/atomic_file.h"
#include "support/fake_runner.h"
#include "support/small_disk.h"
#include "support/temp_path.h"

namespace forgeloom {
namespace {

namespace fs = std::filesystem;

const runnerFunc kChain = [](const std::vector<std::string>& words) {
  if (words[0] == "keys") return testing::succeeded("velmora1worker\n");
  return testing::succeeded("{}");
};

MaybeError stamp(energyRecorder& store, std::uint64_t id) {
  cpuSample sample;
  sample.DutyCycle = 0.5;
  sample.SampledAt = "2025-03-01T10:15:30Z";
  // A long sample text makes each entry a few hundred bytes, so a small disk fills quickly.
  return store.markSubmitted(id, sample, std::string(300, 's'), "velmora1worker", 1);
}

// The ids the file on disk holds; fails the test when it is not a whole JSON document.
std::set<std::string> idsOnDisk(const fs::path& folder) {
  const std::optional<std::string> bytes =
      platform::readWholeFile((folder / kEnergyStateFileName).string());
  if (!bytes) return {};
  EXPECT_EQ(jsonSyntaxError(*bytes), std::nullopt) << "torn state file:\n" << *bytes;
  std::set<std::string> ids;
  for (const auto& [key, entry] : newEnergyRecorder(folder.string(), "w")->pendingSnapshot()) {
    ids.insert(key);
  }
  return ids;
}

std::vector<std::string> temporaryFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp.") != std::string::npos) names.push_back(name);
  }
  return names;
}

bool contains(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

// A folder where the state file should be: every write fails at the rename, and the entries
// wait in memory until the folder is gone.
TEST(EnergyStateFile, FolderInPlaceOfTheFile) {
  const testing::TempDir dir;
  fs::create_directory(dir.path() / kEnergyStateFileName);
  const auto store = newEnergyRecorder(dir.path().string(), "w");
  const MaybeError failed = stamp(*store, 1);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(contains(failed->message, "rename")) << failed->message;
  EXPECT_EQ(store->pendingCount(), 1);
  EXPECT_TRUE(temporaryFiles(dir.path()).empty());
  EXPECT_TRUE(store->sweepPending({}, kChain, "1nulox").persistError);

  fs::remove(dir.path() / kEnergyStateFileName);
  EXPECT_FALSE(store->sweepPending({}, kChain, "1nulox").persistError);
  EXPECT_EQ(idsOnDisk(dir.path()), std::set<std::string>{"1"});
}

#ifdef __linux__  // the small disks are Linux mounts

TEST(EnergyStateFile, FullDiskKeepsTheLastWholeStateAndCatchesUpWhenRoomIsMade) {
  const testing::SmallDisk disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  disk.fill("ballast", 40 * 1024);
  const auto store = newEnergyRecorder(disk.path().string(), "w");

  std::set<std::string> saved;
  MaybeError failed;
  std::uint64_t id = 1;
  for (; id < 1000 && !failed; ++id) {
    failed = stamp(*store, id);
    if (!failed) saved.insert(std::to_string(id));
    ASSERT_EQ(idsOnDisk(disk.path()), saved) << "after stamp " << id;
  }
  ASSERT_TRUE(failed) << "the disk never filled";
  EXPECT_TRUE(contains(failed->message, "No space left on device")) << failed->message;
  EXPECT_TRUE(temporaryFiles(disk.path()).empty());
  EXPECT_EQ(store->pendingCount(), static_cast<int>(saved.size()) + 1);

  // A sweep with nothing to settle still tries the write again, and reports while it fails.
  EXPECT_TRUE(store->sweepPending({}, kChain, "1nulox").persistError);
  fs::remove(disk.path() / "ballast");
  EXPECT_FALSE(store->sweepPending({}, kChain, "1nulox").persistError);
  saved.insert(std::to_string(id - 1));
  EXPECT_EQ(idsOnDisk(disk.path()), saved);
}

TEST(EnergyStateFile, ReadOnlyFolder) {
  const testing::SmallDisk disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  const auto store = newEnergyRecorder(disk.path().string(), "w");
  ASSERT_FALSE(stamp(*store, 1));
  ASSERT_TRUE(disk.setReadOnly(true));

  const MaybeError failed = stamp(*store, 2);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(contains(failed->message, "Read-only file system")) << failed->message;
  EXPECT_EQ(idsOnDisk(disk.path()), std::set<std::string>{"1"});

  ASSERT_TRUE(disk.setReadOnly(false));
  EXPECT_FALSE(store->sweepPending({}, kChain, "1nulox").persistError);
  EXPECT_EQ(idsOnDisk(disk.path()), (std::set<std::string>{"1", "2"}));
}

TEST(EnergyStateFile, DashboardFeedTellsThatAStampWasNotSaved) {
  const testing::SmallDisk disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  disk.fillUp("ballast");
  const testing::ScopedWorkingDirectory inDisk(disk.path());
  testing::FakeRunner chain;
  chain.reply = [](const testing::Words& words) {
    if (words[0] != "query") return kChain(words);
    return testing::succeeded(R"([{"id":"5","status":"OPEN","job_type":"ZK_PROOF"}])");
  };
  std::unique_ptr<dashboard> d = newDashboardWith({});
  d->makeRunner = [&](const ConnectionSettings&) { return chain.runner(); };
  d->settings.PollSeconds = 3600;
  d->status.Home = "H";
  d->status.Worker = "w";
  ASSERT_FALSE(d->startLoop());
  // The energy figures are copied last in a pass: once they show the entry, the feed is complete.
  std::vector<std::string> feed;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (bool passDone = false; !passDone && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::lock_guard<std::mutex> lock(d->mu);
    passDone = d->status.EnergyPending == 1;
    feed = d->status.RecentActions;
  }
  d->stopLoop();
  ASSERT_EQ(feed.size(), 5u);
  // Newest first: the sweep's second try, the stamp's failed write, then the stamp itself.
  for (const std::size_t i : {0u, 1u}) {
    EXPECT_EQ(feed[i].rfind("energy: state not saved: write ", 0), 0u) << feed[i];
    EXPECT_TRUE(contains(feed[i], "No space left on device")) << feed[i];
  }
  EXPECT_EQ(feed[2], "\u23f3 energy pending for order 5");
}

// The settings route on a full or read-only disk: 500 with "persist: ", the new settings in
// force, and the file still the old one, whole.
TEST(SettingsFile, FullOrReadOnlyDiskAnswers500AndKeepsTheOldFile) {
  const testing::SmallDisk disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  const testing::ScopedWorkingDirectory inDisk(disk.path());
  const std::unique_ptr<dashboard> d = newDashboardWith({});
  const requestRouter route = mux(*d, "127.0.0.1");
  const auto save = [&](int poll) {
    HttpRequest r;
    r.method = "POST";
    r.target = "/api/settings";
    r.host = "127.0.0.1:8900";
    const std::string body = R"({"poll_seconds": )" + std::to_string(poll) + "}";
    r.body = body;
    HttpReply reply;
    route(r, reply);
    return reply;
  };
  ASSERT_EQ(save(11).status, 200);
  const std::optional<std::string> old = platform::readWholeFile(kSettingsFileName);
  ASSERT_TRUE(old);

  struct Case {
    const char* name;
    std::function<void()> breakDisk;
    std::function<void()> mendDisk;
    const char* reason;
  };
  const Case cases[] = {
      {"full", [&] { disk.fillUp("ballast"); }, [&] { fs::remove(disk.path() / "ballast"); },
       "No space left on device"},
      {"read-only", [&] { ASSERT_TRUE(disk.setReadOnly(true)); },
       [&] { ASSERT_TRUE(disk.setReadOnly(false)); }, "Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.breakDisk();
    const HttpReply refused = save(22);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body.rfind("persist: ", 0), 0u) << refused.body;
    EXPECT_TRUE(contains(refused.body, c.reason)) << refused.body;
    EXPECT_EQ(platform::readWholeFile(kSettingsFileName), old);
    {
      const std::lock_guard<std::mutex> lock(d->mu);
      EXPECT_EQ(d->settings.PollSeconds, 22);
    }
    c.mendDisk();
    EXPECT_TRUE(temporaryFiles(disk.path()).empty());
  }
  ASSERT_EQ(save(33).status, 200);
  EXPECT_TRUE(contains(*platform::readWholeFile(kSettingsFileName), "\"poll_seconds\": 33,"));
}

#endif

}  // namespace
}  // namespace forgeloom
