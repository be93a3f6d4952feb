// The settings file on a disk that fails it, and what the dashboard shows when the energy state
// cannot be saved: the file on disk is always a whole old or new state, a failed write is
// reported, and the settings in force are never lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "dashboard/dashboard.h"
#include "dashboard/routes.h"
#include "dashboard/settings_file.h"
#include "platform/atomic_file.h"
#include "support/fake_runner.h"
#include "support/loop_dashboard.h"
#include "support/small_disk.h"
#include "support/state_files.h"
#include "support/temp_path.h"

namespace forgeloom {
namespace {

namespace fs = std::filesystem;

using testing::asideFiles;
using testing::contains;
using testing::readAll;
using testing::temporaryFiles;

const runnerFunc& kChain = testing::kAddressOnlyChain;

// A settings file that cannot be parsed is reported at start and kept aside at the first save;
// a Notepad-saved one (with a byte order mark) loads; a value of the wrong kind is no problem;
// valid JSON of another shape reads as the defaults, without a message.
TEST(SettingsFile, UnusableFileIsReportedAndKeptAsideAtTheNextSave) {
  struct Case {
    std::string content;
    bool unusable;
    std::string stake;  // in force after the load
  };
  const std::string defaultStake = defaultSettings().Stake;
  const Case cases[] = {
      {R"({"stake": "5nulox", "poll_seconds": 3)", true, defaultStake},
      {"not json", true, defaultStake},
      {"null", false, defaultStake},
      {"[]", false, defaultStake},
      {"5", false, defaultStake},
      {R"("x")", false, defaultStake},
      {"\xEF\xBB\xBF{\"stake\": \"5nulox\"}", false, "5nulox"},
      {R"({"stake": "5nulox", "poll_seconds": "3"})", false, "5nulox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const testing::TempDir dir;
    const testing::ScopedWorkingDirectory inDir(dir.path());
    std::ofstream(kSettingsFileName, std::ios::binary) << c.content;
    const std::unique_ptr<dashboard> d = newDashboardWith({});
    const auto save = [&] { return d->replaceSettings(d->settings()); };
    EXPECT_EQ(d->settings().Stake, c.stake);
    const std::vector<std::string> feed = d->status().RecentActions;
    ASSERT_EQ(feed.size(), c.unusable ? 1u : 0u);
    if (c.unusable) {
      EXPECT_EQ(feed[0].rfind(std::string("settings: ") + kSettingsFileName + " unreadable (", 0),
                0u)
          << feed[0];
      EXPECT_TRUE(contains(feed[0], "); defaults in force; the next save keeps it aside"));
    }
    EXPECT_EQ(readAll(kSettingsFileName), c.content);  // starting writes nothing

    ASSERT_FALSE(save());
    EXPECT_TRUE(contains(readAll(kSettingsFileName), "\"stake\": \"" + c.stake + "\""));
    const std::vector<std::string> aside = asideFiles(dir.path());
    ASSERT_EQ(aside.size(), c.unusable ? 1u : 0u);
    if (c.unusable) {
      EXPECT_EQ(readAll(dir.path() / aside[0]), c.content);
      ASSERT_FALSE(save());  // once kept aside, later saves just write
      EXPECT_EQ(asideFiles(dir.path()).size(), 1u);
    }
  }
}

// Saves are written outside the dashboard's lock: one that reaches the file late never puts an
// older content over a newer one.
TEST(SettingsFile, AnOlderSaveNeverOverwritesANewerOne) {
  const testing::TempDir dir;
  const testing::ScopedWorkingDirectory inDir(dir.path());
  SettingsFile file(kSettingsFileName);
  const auto encodeWithPoll = [&](std::int64_t poll) {
    Settings settings = file.loaded();
    settings.PollSeconds = poll;
    return file.encode(settings);
  };
  const SettingsFile::Content older = encodeWithPoll(11);
  const SettingsFile::Content newer = encodeWithPoll(22);
  ASSERT_FALSE(file.write(newer));
  EXPECT_FALSE(file.write(older));
  EXPECT_TRUE(contains(readAll(kSettingsFileName), "\"poll_seconds\": 22,"));
}

TEST(SettingsFile, FolderInPlaceStaysAndTheSaveFails) {
  const testing::TempDir dir;
  const testing::ScopedWorkingDirectory inDir(dir.path());
  fs::create_directory(kSettingsFileName);
  const std::unique_ptr<dashboard> d = newDashboardWith({});
  EXPECT_TRUE(d->status().RecentActions.empty());
  EXPECT_TRUE(d->replaceSettings(d->settings()));
  EXPECT_TRUE(fs::is_directory(kSettingsFileName));
  EXPECT_TRUE(asideFiles(dir.path()).empty());
}

#ifdef __linux__  // the small disks are Linux mounts

TEST(EnergyStateFile, DashboardFeedTellsOnceThatTheStateIsNotSaved) {
  const testing::SmallDisk disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  const testing::ScopedWorkingDirectory inDisk(disk.path());
  testing::writePollSeconds(1);
  disk.fillUp("ballast");
  testing::FakeRunner chain;
  chain.reply = [&chain](const testing::Words& words) {
    if (words[0] != "query") return testing::addressOnlyReply(words);
    // The order once; then empty listings, whose sweeps write the unsaved state again.
    if (chain.callsStartingWith({"query"}).size() > 1) return testing::succeeded("[]");
    return testing::succeeded(R"([{"id":"5","status":"OPEN","job_type":"ZK_PROOF"}])");
  };
  std::unique_ptr<dashboard> d =
      testing::loopDashboard([&](const ConnectionSettings&) { return chain.runner(); });
  ASSERT_FALSE(d->startLoop().refused);
  // The third listing begins after the second pass, sweep and all, has ended.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (chain.callsStartingWith({"query"}).size() < 3 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  d->stopLoop();
  const std::vector<std::string> feed = d->status().RecentActions;
  ASSERT_EQ(feed.size(), 4u);
  // Newest first: the stamp's failed write, said once for it and every sweep after it, then the
  // stamp itself.
  EXPECT_EQ(feed[0].rfind("energy: state not saved: write ", 0), 0u) << feed[0];
  EXPECT_TRUE(contains(feed[0], "No space left on device")) << feed[0];
  EXPECT_EQ(feed[1], "\u23f3 energy pending for order 5");
}

// The settings route on a full or read-only disk: 500 with "persist: ", the new settings in
// force, and the file still the old one, whole.
TEST(SettingsFile, FullOrReadOnlyDiskAnswers500AndKeepsTheOldFile) {
  const testing::SmallDisk disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  const testing::ScopedWorkingDirectory inDisk(disk.path());
  const std::unique_ptr<dashboard> d = newDashboardWith({});
  const RequestRouter route = mux(*d, "127.0.0.1");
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
    EXPECT_EQ(d->settings().PollSeconds, 22);
    c.mendDisk();
    EXPECT_TRUE(temporaryFiles(disk.path()).empty());
  }
  ASSERT_EQ(save(33).status, 200);
  EXPECT_TRUE(contains(*platform::readWholeFile(kSettingsFileName), "\"poll_seconds\": 33,"));
}

#endif

}  // namespace
}  // namespace forgeloom
