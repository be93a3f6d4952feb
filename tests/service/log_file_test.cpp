#include "service/log_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_path.h"

namespace forgeloom {
namespace {

namespace fs = std::filesystem;
constexpr auto kBound = std::chrono::seconds(30);

std::vector<std::string> linesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string numberedLine(int n) {
  return "line " + std::to_string(n) + " " + std::string(80, 'x');
}

TEST(LogFile, EveryLineGetsItsUtcTimeInFrontAndStaysWhole) {
  testing::TempDir dir;
  {
    LogFile log(dir.path() / "logs", "forgeloom.log", LogLimits{});
    log.write("first\nsecond\n");
    log.write("no line feed");
    ASSERT_TRUE(log.flush(kBound));
  }
  const std::vector<std::string> lines = linesOf(dir.path() / "logs" / "forgeloom.log");
  ASSERT_EQ(lines.size(), 3u);
  const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (first|second|no line feed))");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
}

TEST(LogFile, RotatesBySizeAndKeepsTheNewestFiles) {
  testing::TempDir dir;
  const LogLimits limits{1024, 3};
  constexpr int kLines = 200;
  {
    LogFile log(dir.path(), "forgeloom.log", limits);
    for (int n = 0; n < kLines; ++n) log.write(numberedLine(n) + "\n");
    ASSERT_TRUE(log.flush(kBound));
  }
  const fs::path base = dir.path() / "forgeloom.log";
  // forgeloom.log, .1 and .2: three files, none over the limit, the oldest gone.
  EXPECT_FALSE(fs::exists(dir.path() / "forgeloom.log.3"));
  std::vector<std::string> kept;
  for (const fs::path& file :
       {fs::path(base.string() + ".2"), fs::path(base.string() + ".1"), base}) {
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_LE(fs::file_size(file), limits.maxBytes) << file;
    for (const std::string& line : linesOf(file)) kept.push_back(line);
  }
  // What is kept is the newest lines, in order, up to the last one written.
  ASSERT_FALSE(kept.empty());
  const int first = kLines - static_cast<int>(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_NE(kept[i].find(numberedLine(first + static_cast<int>(i))), std::string::npos)
        << kept[i];
  }
}

TEST(LogFile, ALogThatCannotBeWrittenDropsLinesWithoutWaitingAndSaysSoLater) {
  testing::TempDir dir;
  // A plain file where the log's folder should be: nothing can be written there.
  const fs::path folder = dir.path() / "logs";
  std::ofstream(folder) << "in the way";
  LogFile log(folder, "forgeloom.log", LogLimits{});
  log.write("lost one\nlost two\n");
  EXPECT_FALSE(log.flush(kBound));
  fs::remove(folder);
  log.write("after\n");
  ASSERT_TRUE(log.flush(kBound));
  const std::vector<std::string> lines = linesOf(folder / "forgeloom.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("forgeloom: 2 log line(s) lost"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("after"), std::string::npos) << lines[1];
}

// The folder is unusable over several batches, and the note of the first batch's losses fails
// too: the note that finally reaches the file counts every line lost, not the notes that failed.
TEST(LogFile, TheNoteCountsEveryLostLineWhenEarlierNotesFailedToo) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "logs";
  std::ofstream(folder) << "in the way";
  LogFile log(folder, "forgeloom.log", LogLimits{});
  log.write("lost 1\nlost 2\n");
  EXPECT_FALSE(log.flush(kBound));
  log.write("lost 3\n");
  EXPECT_FALSE(log.flush(kBound));
  log.write("lost 4\nlost 5\nlost 6\n");
  EXPECT_FALSE(log.flush(kBound));
  fs::remove(folder);
  log.write("after\n");
  ASSERT_TRUE(log.flush(kBound));
  const std::vector<std::string> lines = linesOf(folder / "forgeloom.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("forgeloom: 6 log line(s) lost"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("after"), std::string::npos) << lines[1];
}

#ifndef _WIN32
// A log path that is a symbolic link is not followed: the file it names stays as it was, and the
// lines count as lost.
TEST(LogFile, ALogPathThatIsASymbolicLinkIsNotFollowed) {
  testing::TempDir dir;
  const fs::path elsewhere = dir.path() / "elsewhere";
  std::ofstream(elsewhere) << "kept\n";
  fs::create_directories(dir.path() / "logs");
  fs::create_symlink(elsewhere, dir.path() / "logs" / "forgeloom.log");
  LogFile log(dir.path() / "logs", "forgeloom.log", LogLimits{});
  log.write("not through the link\n");
  EXPECT_FALSE(log.flush(kBound));
  EXPECT_EQ(linesOf(elsewhere), std::vector<std::string>{"kept"});
}

// A device that takes no byte (a full disk): nothing counts as written, though the system took
// every line into no buffer of ours.
TEST(LogFile, LinesThatDoNotReachAFullDeviceAreNotCountedAsWritten) {
  LogFile log("/dev", "full", LogLimits{});
  log.write("one\ntwo\n");
  EXPECT_FALSE(log.flush(kBound));
}

// The file size limit of the process stands in for a full disk: a write stops part way through a
// line. What reached the file is counted truly, the cut line stays a line of its own, and the
// note that follows counts the cut line as lost.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    rlimit limited = before_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead
  }
  ~FileSizeLimit() { lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  void lift() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit before_{};
  void (*previousHandler_)(int) = SIG_DFL;
};

TEST(LogFile, ALineCutShortByAFullDiskIsNeitherCountedNorGluedToTheNext) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "logs";
  fs::create_directories(folder);
  {
    LogFile log(folder, "forgeloom.log", LogLimits{});
    // Each line is the time (21 bytes), the text and a line feed: 100 bytes in all.
    const std::string first(78, 'a');
    const std::string second(78, 'b');
    FileSizeLimit limit(150);
    log.write(first + "\n");
    ASSERT_TRUE(log.flush(kBound));
    log.write(second + "\n");
    EXPECT_FALSE(log.flush(kBound));
    limit.lift();
    log.write("after\n");
    ASSERT_TRUE(log.flush(kBound));
  }
  const std::vector<std::string> lines = linesOf(folder / "forgeloom.log");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].size(), 99u);
  EXPECT_EQ(lines[1].size(), 50u);  // the cut line, on its own
  EXPECT_EQ(lines[1].substr(21), std::string(29, 'b'));
  EXPECT_NE(lines[2].find("forgeloom: 1 log line(s) lost"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find(" after"), std::string::npos) << lines[3];
}
#endif

}  // namespace
}  // namespace forgeloom
