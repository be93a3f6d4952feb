// Both state files on a disk that fails them: full, read-only, or a folder where the file should
// be. The file on disk is always a whole old or new state, a failed write is reported, nothing
// that was stamped is dropped from memory, and the first write after the disk recovers saves it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "base/json_read.h"
#include "dashboard/dashboard.h"
#include "dashboard/routes.h"
#include "energy/energy_recorder.h"
#include "platform/atomic_file.h"
#include "support/fake_runner.h"
#include "support/plain_user.h"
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

std::vector<std::string> asideFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".unreadable-") != std::string::npos) names.push_back(name);
  }
  return names;
}

std::string readAll(const fs::path& path) {
  return platform::readWholeFile(path.string()).value_or("?");
}

// A state file that cannot be the state (cut off, not JSON, not an object) holds the operator's
// history: it is moved aside under a dated name before the empty store could overwrite it.
TEST(EnergyStateFile, UnusableFileIsMovedAsideBeforeAnythingIsWritten) {
  const std::string cases[] = {
      R"({"pending": {"7": {"order_id": 7}}, "recorded": 4, "fail)",
      "this is no JSON",
      "[1, 2]",
      "null",
  };
  for (const std::string& content : cases) {
    SCOPED_TRACE(content);
    const testing::TempDir dir;
    std::ofstream(dir.path() / kEnergyStateFileName, std::ios::binary) << content;
    const auto store = newEnergyRecorder(dir.path().string(), "w");

    const stateLoad& load = store->loadResult();
    EXPECT_EQ(load.kind, stateLoad::Kind::unreadable);
    EXPECT_FALSE(load.moveError);
    EXPECT_EQ(store->pendingCount(), 0);
    EXPECT_EQ(store->countersSnapshot().recorded, 0);
    const std::vector<std::string> aside = asideFiles(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    // "forgeloom-energy-state.json.unreadable-20261215T101500Z"
    EXPECT_EQ(aside[0].size(), std::string(kEnergyStateFileName).size() + 28) << aside[0];
    EXPECT_EQ(aside[0].back(), 'Z');
    EXPECT_EQ(load.movedTo, (dir.path() / aside[0]).string());
    EXPECT_EQ(readAll(dir.path() / aside[0]), content);
    EXPECT_EQ(stateLoadLine(load), "energy: state file unreadable (" + load.reason +
                                       "); moved aside to " + load.movedTo);

    ASSERT_FALSE(stamp(*store, 1));
    EXPECT_EQ(readAll(dir.path() / aside[0]), content);
    EXPECT_EQ(idsOnDisk(dir.path()), std::set<std::string>{"1"});
  }
}

// Files that load (whole, with a byte order mark, blank, with a value of the wrong kind) or that
// are not there (absent, a folder in the file's place) move nothing and say nothing.
TEST(EnergyStateFile, UsableOrMissingFileIsLeftWhereItIs) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    stateLoad::Kind kind;
    std::int64_t recorded;
  };
  const auto write = [](const std::string& content) {
    return [content](const fs::path& path) { std::ofstream(path, std::ios::binary) << content; };
  };
  const Case cases[] = {
      {"absent", [](const fs::path&) {}, stateLoad::Kind::absent, 0},
      {"folder", [](const fs::path& path) { fs::create_directory(path); }, stateLoad::Kind::absent,
       0},
      {"byte order mark", write("\xEF\xBB\xBF{\"recorded\": 3, \"pending\": {}}"),
       stateLoad::Kind::loaded, 3},
      {"blank", write(" \n"), stateLoad::Kind::loaded, 0},
      {"wrong kind", write(R"({"recorded": "3", "failed": 2})"), stateLoad::Kind::loaded, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir dir;
    c.make(dir.path() / kEnergyStateFileName);
    const auto store = newEnergyRecorder(dir.path().string(), "w");
    EXPECT_EQ(store->loadResult().kind, c.kind);
    EXPECT_EQ(stateLoadLine(store->loadResult()), std::nullopt);
    EXPECT_EQ(store->countersSnapshot().recorded, c.recorded);
    EXPECT_TRUE(asideFiles(dir.path()).empty());
  }
}

#ifndef _WIN32
// Another user's file in a folder this user may not write: it can be neither read nor moved
// aside, so the store refuses to save rather than destroy it, and says so.
TEST(EnergyStateFile, UnreadableFileThatCannotBeMovedIsNeverOverwritten) {
  const testing::TempDir dir;
  const fs::path path = dir.path() / kEnergyStateFileName;
  const std::string content = R"({"recorded": 9})";
  std::ofstream(path, std::ios::binary) << content;
  fs::permissions(path, fs::perms::none);
  fs::permissions(dir.path(), static_cast<fs::perms>(0555));
  const int outcome = testing::asPlainUser([&] {
    const auto store = newEnergyRecorder(dir.path().string(), "w");
    const stateLoad& load = store->loadResult();
    if (load.kind != stateLoad::Kind::unreadable || load.reason != "Permission denied") return 1;
    if (!load.moveError) return 2;
    const std::optional<std::string> line = stateLoadLine(load);
    if (!line || !contains(*line, "not moved aside (") ||
        !contains(*line, "it will not be overwritten")) {
      return 3;
    }
    const MaybeError refused = stamp(*store, 1);
    if (!refused || !contains(refused->message, "not overwritten")) return 4;
    if (store->pendingCount() != 1) return 5;
    return store->sweepPending({}, kChain, "1nulox").persistError ? 0 : 6;
  });
  fs::permissions(dir.path(), static_cast<fs::perms>(0755));
  EXPECT_EQ(outcome, 0);
  fs::permissions(path, static_cast<fs::perms>(0600));
  EXPECT_EQ(readAll(path), content);
}
#endif

// A settings file that cannot be parsed is reported at start and kept aside at the first save;
// a Notepad-saved one (with a byte order mark) loads; a value of the wrong kind is no problem.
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
      {"null", true, defaultStake},
      {"\xEF\xBB\xBF{\"stake\": \"5nulox\"}", false, "5nulox"},
      {R"({"stake": "5nulox", "poll_seconds": "3"})", false, "5nulox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const testing::TempDir dir;
    const testing::ScopedWorkingDirectory inDir(dir.path());
    std::ofstream(kSettingsFileName, std::ios::binary) << c.content;
    const std::unique_ptr<dashboard> d = newDashboardWith({});
    const auto save = [&] {
      const std::lock_guard<std::mutex> lock(d->mu);
      return d->encodeSettingsLocked();
    };
    EXPECT_EQ(d->settings.Stake, c.stake);
    EXPECT_EQ(d->setFileProblem.empty(), !c.unusable);
    EXPECT_EQ(d->status.RecentActions.size(), c.unusable ? 1u : 0u);
    if (c.unusable) {
      EXPECT_EQ(d->status.RecentActions[0],
                std::string("settings: ") + kSettingsFileName + " unreadable (" +
                    d->setFileProblem + "); defaults in force; the next save keeps it aside");
    }
    EXPECT_EQ(readAll(kSettingsFileName), c.content);  // starting writes nothing

    ASSERT_FALSE(d->writeSettings(save()));
    EXPECT_TRUE(contains(readAll(kSettingsFileName), "\"stake\": \"" + c.stake + "\""));
    const std::vector<std::string> aside = asideFiles(dir.path());
    ASSERT_EQ(aside.size(), c.unusable ? 1u : 0u);
    if (c.unusable) {
      EXPECT_EQ(readAll(dir.path() / aside[0]), c.content);
      ASSERT_FALSE(d->writeSettings(save()));  // once kept aside, later saves just write
      EXPECT_EQ(asideFiles(dir.path()).size(), 1u);
    }
  }
}

// Saves are written outside the dashboard's lock: one that reaches the file late never puts an
// older content over a newer one.
TEST(SettingsFile, AnOlderSaveNeverOverwritesANewerOne) {
  const testing::TempDir dir;
  const testing::ScopedWorkingDirectory inDir(dir.path());
  const std::unique_ptr<dashboard> d = newDashboardWith({});
  const auto encodeWithPoll = [&](std::int64_t poll) {
    const std::lock_guard<std::mutex> lock(d->mu);
    d->settings.PollSeconds = poll;
    return d->encodeSettingsLocked();
  };
  const dashboard::settingsWrite older = encodeWithPoll(11);
  const dashboard::settingsWrite newer = encodeWithPoll(22);
  ASSERT_FALSE(d->writeSettings(newer));
  EXPECT_FALSE(d->writeSettings(older));
  EXPECT_TRUE(contains(readAll(kSettingsFileName), "\"poll_seconds\": 22,"));
}

TEST(SettingsFile, FolderInPlaceStaysAndTheSaveFails) {
  const testing::TempDir dir;
  const testing::ScopedWorkingDirectory inDir(dir.path());
  fs::create_directory(kSettingsFileName);
  const std::unique_ptr<dashboard> d = newDashboardWith({});
  EXPECT_TRUE(d->setFileProblem.empty());
  EXPECT_TRUE(d->status.RecentActions.empty());
  dashboard::settingsWrite pending;
  {
    const std::lock_guard<std::mutex> lock(d->mu);
    pending = d->encodeSettingsLocked();
  }
  EXPECT_TRUE(d->writeSettings(pending));
  EXPECT_TRUE(fs::is_directory(kSettingsFileName));
  EXPECT_TRUE(asideFiles(dir.path()).empty());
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
