// The energy state file on a disk that fails it: full, read-only, or a folder where the file
// should be. The file on disk is always a whole old or new state, a failed write is reported,
// nothing that was stamped is dropped from memory, and the first write after the disk recovers
// saves it. The settings file's faults are tested beside the dashboard.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "base/json_read.h"
#include "energy/energy_recorder.h"
#include "energy/sweep.h"
#include "platform/atomic_file.h"
#include "support/fake_runner.h"
#include "support/plain_user.h"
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

MaybeError stamp(energyRecorder& store, std::uint64_t id) {
  cpuSample sample;
  sample.DutyCycle = 0.5;
  sample.SampledAt = "2025-03-01T10:15:30Z";
  // A long sample text makes each entry a few hundred bytes, so a small disk fills quickly.
  return store.markSubmitted(OrderId(id), sample, std::string(300, 's'), "velmora1worker", 1);
}

// The ids the file on disk holds; fails the test when it is not a whole JSON document.
std::set<std::string> idsOnDisk(const fs::path& folder) {
  const std::optional<std::string> bytes =
      platform::readWholeFile((folder / kEnergyStateFileName).string());
  if (!bytes) return {};
  EXPECT_EQ(jsonSyntaxError(*bytes), std::nullopt) << "torn state file:\n" << *bytes;
  std::set<std::string> ids;
  for (const auto& [key, entry] : newEnergyRecorder(folder.string(), "w")->pendingSnapshot()) {
    ids.insert(key.text());
  }
  return ids;
}

// A state file that cannot be the state (cut off, not JSON, not an object) holds the operator's
// history: it is moved aside under a dated name before the empty store could overwrite it.
TEST(EnergyStateFile, UnusableFileIsMovedAsideBeforeAnythingIsWritten) {
  const std::string cases[] = {
      R"({"pending": {"7": {"order_id": 7}}, "recorded": 4, "fail)",
      "this is no JSON",
  };
  for (const std::string& content : cases) {
    SCOPED_TRACE(content);
    const testing::TempDir dir;
    std::ofstream(dir.path() / kEnergyStateFileName, std::ios::binary) << content;
    const auto store = newEnergyRecorder(dir.path().string(), "w");

    const StateLoad& load = store->loadResult();
    EXPECT_EQ(load.kind, StateLoad::Kind::unreadable);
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

// Files that load (whole, with a byte order mark, blank, with a value of the wrong kind, valid
// JSON of another shape, which reads as the defaults) or that are not there (absent, a folder
// in the file's place) move nothing and say nothing.
TEST(EnergyStateFile, UsableOrMissingFileIsLeftWhereItIs) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    StateLoad::Kind kind;
    std::int64_t recorded;
  };
  const auto write = [](const std::string& content) {
    return [content](const fs::path& path) { std::ofstream(path, std::ios::binary) << content; };
  };
  const Case cases[] = {
      {"absent", [](const fs::path&) {}, StateLoad::Kind::absent, 0},
      {"folder", [](const fs::path& path) { fs::create_directory(path); }, StateLoad::Kind::absent,
       0},
      {"byte order mark", write("\xEF\xBB\xBF{\"recorded\": 3, \"pending\": {}}"),
       StateLoad::Kind::loaded, 3},
      {"blank", write(" \n"), StateLoad::Kind::loaded, 0},
      {"wrong kind", write(R"({"recorded": "3", "failed": 2})"), StateLoad::Kind::loaded, 0},
      {"null", write("null"), StateLoad::Kind::loaded, 0},
      {"a list", write("[1, 2]"), StateLoad::Kind::loaded, 0},
      {"a number", write("5"), StateLoad::Kind::loaded, 0},
      {"a text", write(R"("x")"), StateLoad::Kind::loaded, 0},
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
    const StateLoad& load = store->loadResult();
    if (load.kind != StateLoad::Kind::unreadable || load.reason != "Permission denied") return 1;
    if (!load.moveError) return 2;
    const std::optional<std::string> line = stateLoadLine(load);
    if (!line || !contains(*line, "not moved aside (") ||
        !contains(*line, "it will not be overwritten")) {
      return 3;
    }
    const MaybeError refused = stamp(*store, 1);
    if (!refused || !contains(refused->message, "not overwritten")) return 4;
    if (store->pendingCount() != 1) return 5;
    return sweepPending(*store, {}, kChain, "1nulox").persistError ? 0 : 6;
  });
  fs::permissions(dir.path(), static_cast<fs::perms>(0755));
  EXPECT_EQ(outcome, 0);
  fs::permissions(path, static_cast<fs::perms>(0600));
  EXPECT_EQ(readAll(path), content);
}
#endif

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
  EXPECT_TRUE(sweepPending(*store, {}, kChain, "1nulox").persistError);

  fs::remove(dir.path() / kEnergyStateFileName);
  EXPECT_FALSE(sweepPending(*store, {}, kChain, "1nulox").persistError);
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
  EXPECT_TRUE(sweepPending(*store, {}, kChain, "1nulox").persistError);
  fs::remove(disk.path() / "ballast");
  EXPECT_FALSE(sweepPending(*store, {}, kChain, "1nulox").persistError);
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
  EXPECT_FALSE(sweepPending(*store, {}, kChain, "1nulox").persistError);
  EXPECT_EQ(idsOnDisk(disk.path()), (std::set<std::string>{"1", "2"}));
}

#endif

}  // namespace
}  // namespace forgeloom
