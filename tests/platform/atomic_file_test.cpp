#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/wide_text_win32.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/temp_path.h"

namespace forgeloom::platform {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temporary_.path().empty());
    folder_ = temporary_.path();
  }

  std::string pathOf(const std::string& name) const { return (folder_ / name).string(); }

  std::vector<std::string> namesInFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  static void writePlain(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  testing::TempDir temporary_;
  fs::path folder_;
};

#ifndef _WIN32  // Windows files have no permission bits
unsigned modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Restores the process umask when a test ends.
struct UmaskScope {
  explicit UmaskScope(mode_t mask) : previous(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous); }
  mode_t previous;
};

TEST_F(AtomicFileTest, NewFileGetsTheGivenModeWhateverTheUmask) {
  struct Case {
    unsigned newFileMode;
    mode_t umask;
  };
  const Case cases[] = {{0600, 0}, {0644, 077}, {0600, 022}};
  for (const Case& c : cases) {
    const UmaskScope scope(c.umask);
    const std::string path = pathOf("state-" + std::to_string(c.newFileMode));
    ASSERT_FALSE(replaceFileAtomically(path, "{}", c.newFileMode));
    EXPECT_EQ(modeOf(path), c.newFileMode) << std::oct << c.newFileMode;
    EXPECT_EQ(readWholeFile(path), "{}");
  }
}

TEST_F(AtomicFileTest, ExistingFileKeepsItsMode) {
  const std::string path = pathOf("forgeloom-energy-state.json");
  writePlain(path, "old");
  fs::permissions(path, static_cast<fs::perms>(0640));

  ASSERT_FALSE(replaceFileAtomically(path, "new", 0600));
  EXPECT_EQ(modeOf(path), 0640u);
}
#endif

TEST_F(AtomicFileTest, ExistingFileGetsTheNewContentAndNoTemporaryFileStays) {
  const std::string path = pathOf("forgeloom-energy-state.json");
  writePlain(path, "old content that is longer than the new one");

  ASSERT_FALSE(replaceFileAtomically(path, "new", 0600));
  EXPECT_EQ(readWholeFile(path), "new");
  EXPECT_EQ(namesInFolder(), std::vector<std::string>{"forgeloom-energy-state.json"});
}

TEST_F(AtomicFileTest, BinaryAndEmptyContentRoundTrip) {
  const std::string path = pathOf("data");
  std::string bytes(200 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_FALSE(replaceFileAtomically(path, bytes, 0600));
  EXPECT_EQ(readWholeFile(path), bytes);

  ASSERT_FALSE(replaceFileAtomically(path, "", 0600));
  EXPECT_EQ(readWholeFile(path), "");
}

TEST_F(AtomicFileTest, MissingFolderFailsWithThePathAndReason) {
  const std::string path = pathOf("missing/state.json");
  const MaybeError error = replaceFileAtomically(path, "{}", 0600);
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find(pathOf("missing/state.json")), std::string::npos) << error->message;
#ifdef _WIN32
  const std::string reason = systemErrorText(ERROR_PATH_NOT_FOUND);
#else
  const std::string reason = "No such file or directory";
#endif
  EXPECT_NE(error->message.find(reason), std::string::npos) << error->message;
  EXPECT_TRUE(namesInFolder().empty());
}

// The rename is the last step that can fail: the temporary file is written by then and must go.
TEST_F(AtomicFileTest, FailedRenameLeavesTargetAndNoTemporaryFile) {
  const std::string path = pathOf("target");
  fs::create_directory(path);
  std::ofstream(pathOf("target/inside")) << "kept";

  const MaybeError error = replaceFileAtomically(path, "{}", 0600);
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("rename"), std::string::npos) << error->message;
  EXPECT_EQ(namesInFolder(), std::vector<std::string>{"target"});
  EXPECT_EQ(readWholeFile(pathOf("target/inside")), "kept");
}

TEST_F(AtomicFileTest, ReadWholeFileGivesNothingForMissingFileOrFolder) {
  EXPECT_EQ(readWholeFile(pathOf("absent")), std::nullopt);
  EXPECT_EQ(readWholeFile(folder_.string()), std::nullopt);
}

TEST_F(AtomicFileTest, BareFileNameIsReplacedInTheWorkingFolder) {
  const fs::path previous = fs::current_path();
  fs::current_path(folder_);
  const MaybeError error = replaceFileAtomically("bare.json", "x", 0600);
  fs::current_path(previous);
  ASSERT_FALSE(error);
  EXPECT_EQ(readWholeFile(pathOf("bare.json")), "x");
}

// A process id that runs nothing now, from high up the range (Windows ids are multiples of 4).
unsigned long deadProcessId() {
  for (unsigned long pid = 4'000'000; pid < 4'100'000; pid += 4) {
    if (!processRunning(pid)) return pid;
  }
  return 0;
}

TEST_F(AtomicFileTest, LeftoversOfAKilledWriterAreRemovedAndNothingElse) {
  const unsigned long dead = deadProcessId();
  ASSERT_NE(dead, 0u);
  const std::string own = std::to_string(
#ifdef _WIN32
      GetCurrentProcessId()
#else
      ::getpid()
#endif
  );
  const std::vector<std::string> kept = {
      "state.json",
      "state.json.tmp." + own + ".1",  // a replace of this process in flight
      "state.json.tmp.x.1",            // not a name the writer makes
      "state.json.tmp." + std::to_string(dead),
      "other.json.tmp." + std::to_string(dead) + ".1",  // another file's
  };
  for (const std::string& name : kept) writePlain(pathOf(name), "keep");
  writePlain(pathOf("state.json.tmp." + std::to_string(dead) + ".7"), "left by a crash");

  removeLeftoverTemporaries(pathOf("state.json"));

  std::vector<std::string> names = namesInFolder();
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace forgeloom::platform
