// The parsers of the hardware tools' outputs, on outputs as the tools print them, and the same
// facts read from the system where the tools cannot run.
#include "dashboard/hardware.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <chrono>
#include <regex>
#include <sstream>

#include "platform/process.h"
#include "support/temp_path.h"
#endif

namespace forgeloom {
namespace {

// The text as UTF-16LE with a byte-order mark, the way the management tool writes into a pipe.
std::string utf16le(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

TEST(ToolOutputText, DecodesUtf16WithByteOrderMarkAndKeepsOtherText) {
  EXPECT_EQ(toolOutputText(utf16le(u"Name  \r\r\nIntel\u00AE Core\u2122 \U0001F600\r\r\n")),
            "Name  \r\r\nIntel\u00AE Core\u2122 \U0001F600\r\r\n");
  EXPECT_EQ(toolOutputText("Name\nAMD\n"), "Name\nAMD\n");
  EXPECT_EQ(toolOutputText(std::string("\xFF\xFE", 2)), "");
  // A lone surrogate and an odd trailing byte each become the replacement character.
  EXPECT_EQ(toolOutputText(std::string("\xFF\xFE\x00\xD8\x41\x00\x42", 7)), "\uFFFDA\uFFFD");
}

TEST(ParseCpuModel, DropsTheHeadingAndJoinsWords) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Name                                      \r\r\nIntel(R) Core(TM) i7-9700K CPU @ "
       "3.60GHz  \r\r\n\r\r\n",
       "Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz"},
      {"Name\r\r\nIntel(R) Xeon(R) Gold 6130\r\r\nIntel(R) Xeon(R) Gold 6130\r\r\n",
       "Intel(R) Xeon(R) Gold 6130 Intel(R) Xeon(R) Gold 6130"},
      {"Name  \r\r\n\r\r\n", ""},
      {"", ""},
      {"Name\u3000AMD\u00A0Ryzen", "AMD Ryzen"},
  };
  for (const auto& [output, model] : cases) EXPECT_EQ(parseCpuModel(output), model) << output;
  EXPECT_EQ(parseCpuModel(toolOutputText(utf16le(u"Name  \r\r\nAMD Ryzen 9 5950X  \r\r\n"))),
            "AMD Ryzen 9 5950X");
}

TEST(ParseDiskFree, DescribesTheLastDiskListed) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Caption  FreeSpace     Size           \r\r\nC:       120034123776  511101185024  "
       "\r\r\n\r\r\n",
       "120034123776 free of 511101185024 (C:)"},
      {"Caption  FreeSpace     Size\r\r\nC:       1200  5111\r\r\nD:       77  99\r\r\n",
       "77 free of 99 (D:)"},
      {"Caption  FreeSpace     Size\r\r\nC:       1200  5111\r\r\nE:\r\r\n", ""},
      {"Caption  FreeSpace     Size\r\r\n", ""},
      {"", ""},
  };
  for (const auto& [output, line] : cases) EXPECT_EQ(parseDiskFree(output), line) << output;
}

// The system's facts give the text the tool's output for the same machine gives.
TEST(DescribeCpuModel, MatchesTheProcessorToolsText) {
  struct Case {
    const char* name;
    std::int64_t packages;
    const char* toolOutput;
    const char* model;
  };
  const Case cases[] = {
      {"Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz", 1,
       "Name                                      \r\r\nIntel(R) Core(TM) i7-9700K CPU @ "
       "3.60GHz  \r\r\n\r\r\n",
       "Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz"},
      // The registry pads some names at the front and inside.
      {"       Intel(R) Xeon(R)  Gold 6130 CPU @ 2.10GHz ", 2,
       "Name\r\r\nIntel(R) Xeon(R)  Gold 6130 CPU @ 2.10GHz\r\r\nIntel(R) Xeon(R)  Gold 6130 CPU "
       "@ 2.10GHz\r\r\n\r\r\n",
       "Intel(R) Xeon(R) Gold 6130 CPU @ 2.10GHz Intel(R) Xeon(R) Gold 6130 CPU @ 2.10GHz"},
      {"AMD\u00A0Ryzen 9 5950X 16-Core Processor\t", 1,
       "Name\r\r\nAMD Ryzen 9 5950X 16-Core Processor  \r\r\n",
       "AMD Ryzen 9 5950X 16-Core Processor"},
      {"   ", 1, "Name  \r\r\n\r\r\n", ""},
      {"", 4, "Name  \r\r\n\r\r\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describeCpuModel({c.name, c.packages}), c.model) << c.name;
    EXPECT_EQ(parseCpuModel(c.toolOutput), c.model) << c.toolOutput;
  }
}

TEST(DescribeLastDisk, MatchesTheDiskToolsText) {
  using platform::DiskSpace;
  struct Case {
    std::vector<DiskSpace> drives;
    const char* toolOutput;
    const char* text;
  };
  const Case cases[] = {
      {{{120034123776, 511101185024, "C:"}},
       "Caption  FreeSpace     Size           \r\r\nC:       120034123776  511101185024  "
       "\r\r\n\r\r\n",
       "120034123776 free of 511101185024 (C:)"},
      {{{1200, 5111, "C:"}, {0, 99, "D:"}},
       "Caption  FreeSpace  Size\r\r\nC:       1200       5111\r\r\nD:       0          "
       "99\r\r\n\r\r\n",
       "0 free of 99 (D:)"},
      {{{18446744073709551615u, 18446744073709551615u, "Z:"}},
       "Caption  FreeSpace             Size\r\r\nZ:       18446744073709551615  "
       "18446744073709551615\r\r\n",
       "18446744073709551615 free of 18446744073709551615 (Z:)"},
      {{}, "Caption  FreeSpace  Size  \r\r\n\r\r\n", ""},
  };
  for (const auto& [drives, toolOutput, text] : cases) {
    EXPECT_EQ(describeLastDisk(drives), text) << toolOutput;
    EXPECT_EQ(parseDiskFree(toolOutput), text) << toolOutput;
  }
}

#ifdef _WIN32
// The drive that a "<free> free of <size> (<drive>)" text names, or "malformed".
std::string diskDrive(const std::string& text) {
  std::smatch match;
  if (!std::regex_match(text, match, std::regex("[0-9]+ free of [0-9]+ \\(([A-Z]:)\\)"))) {
    return "malformed: " + text;
  }
  return match[1];
}

// The processor's name as the management tool itself prints it: the lines under its "Name"
// heading, each with its runs of blanks made one, joined by one blank. Read here from the tool's
// output apart from the parser under test, so the probes are measured against the tool, not
// against themselves. Empty when the tool does not answer.
std::string toolsOwnProcessorText() {
  const platform::ProcessResult run =
      platform::runProcess("wmic", {"cpu", "get", "name"}, std::chrono::seconds(60));
  if (run.error) return {};
  const std::string& raw = run.output;
  std::string text;  // the tool writes UTF-16LE with a byte order mark into a pipe
  if (raw.size() >= 2 && raw[0] == '\xFF' && raw[1] == '\xFE') {
    for (std::size_t i = 2; i + 1 < raw.size(); i += 2) text += raw[i + 1] == 0 ? raw[i] : '?';
  } else {
    text = raw;
  }
  std::istringstream lines(text);
  std::string line;
  std::string names;
  bool heading = true;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    std::string joined;
    while (words >> word) joined += (joined.empty() ? "" : " ") + word;
    if (joined.empty()) continue;
    if (heading) {
      heading = false;  // "Name"
      continue;
    }
    names += (names.empty() ? "" : " ") + joined;
  }
  return names;
}

// Recent Windows ships without the management tool. Wine has one that answers with this
// machine's processor name: what it prints is the measure for the probe's text, through the tool
// and from the system when the tool is missing, or runs and fails. Wine's tool makes up disk
// sizes of its own, so for the disks only the choice of drive and the form are compared here;
// the numbers are the table's business above.
TEST(HardwareProbes, WithoutTheToolReadTheSameFactsFromTheSystem) {
  const std::string toolsText = toolsOwnProcessorText();
  ASSERT_FALSE(toolsText.empty()) << "the management tool gave no processor name";
  EXPECT_EQ(cpuModel(), toolsText);
  const std::string diskWithTool = diskFree();
  ASSERT_FALSE(diskWithTool.empty()) << "the management tool gave no disk";

  const testing::TempDir missing;
  const testing::TempDir broken;
  broken.link("wmic", FORGELOOM_TEST_CHILD);
  for (const testing::TempDir* dir : {&missing, &broken}) {
    const testing::ScopedEnv path("PATH", dir->path().string());
    EXPECT_EQ(cpuModel(), toolsText) << dir->path();
    EXPECT_EQ(diskDrive(diskFree()), diskDrive(diskWithTool)) << dir->path();
  }
}
#endif

TEST(ParseGPU, KeepsEveryLineTrimmed) {
  EXPECT_EQ(parseGPU("NVIDIA GeForce RTX 3090, 24576 MiB\nNVIDIA GeForce RTX 3080, 10240 MiB\n"),
            "NVIDIA GeForce RTX 3090, 24576 MiB\nNVIDIA GeForce RTX 3080, 10240 MiB");
  EXPECT_EQ(parseGPU(" \r\n"), "");
}

TEST(ParseCpuInfoModel, TakesTheFirstModelName) {
  const std::string cpuinfo =
      "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel\t\t: 49\nmodel name\t: AMD EPYC   7B12 "
      "64-Core Processor\nprocessor\t: 1\nmodel name\t: other\n";
  EXPECT_EQ(parseCpuInfoModel(cpuinfo), "AMD EPYC 7B12 64-Core Processor");
  EXPECT_EQ(parseCpuInfoModel("processor\t: 0\n"), "");
}

TEST(HardwareJson, LeavesOutEmptyProbesButKeepsTheHostName) {
  Hardware hw;
  hw.OS = "windows";
  hw.Arch = "amd64";
  hw.CPUCores = 8;
  hw.GoVersion = "12.2.0";
  std::string out;
  appendHardwareJson(out, hw);
  EXPECT_EQ(out,
            "{\n  \"os\": \"windows\",\n  \"arch\": \"amd64\",\n  \"cpu_cores\": 8,\n  "
            "\"go_version\": \"12.2.0\",\n  \"hostname\": \"\"\n}");
  hw.GPU = "a\nb";
  hw.DiskFree = "1 free of 2 (C:)";
  out.clear();
  appendHardwareJson(out, hw);
  EXPECT_NE(out.find("\"disk_free\": \"1 free of 2 (C:)\",\n  \"gpu\": \"a\\nb\",\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace forgeloom
