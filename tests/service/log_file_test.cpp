#include "service/log_file.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace forgeloom
