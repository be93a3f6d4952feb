// The settings file's optional "pipeline" key beside the eight.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dashboard/settings_file.h"
#include "support/temp_path.h"

namespace forgeloom {
namespace {

// Left open, without the final newline and brace, so that a case can close the object or append a
// pipeline key first. Saved files are compared byte for byte, so key order and spacing must match
// what the encoder writes.
const std::string kEightKeys =
    "{\n"
    "  \"poll_seconds\": 7,\n"
    "  \"job_filter\": \"\",\n"
    "  \"min_bounty\": \"\",\n"
    "  \"cap_class\": \"cpu\",\n"
    "  \"stake\": \"100000000000000000000nulox\",\n"
    "  \"fees\": \"2000nulox\",\n"
    "  \"node\": \"tcp://127.0.0.1:26660\",\n"
    "  \"chain_id\": \"velmoradev-1\"";

// Binary mode keeps line endings as they are on disk; a file that cannot be opened reads as empty.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Each file is read, then saved again as it was read.
TEST(SettingsFilePipeline, TheKeyIsReadAndKeptAndAFileWithoutItStaysTheEightKeys) {
  struct Case {
    const char* what;
    std::string file;
    bool pipeline;
    std::string saved;
  };
  const Case cases[] = {
      {"no key", kEightKeys + "\n}", false, kEightKeys + "\n}"},
      {"on", kEightKeys + ",\n  \"pipeline\": true\n}", true,
       kEightKeys + ",\n  \"pipeline\": true\n}"},
      {"off: written as a file without it", kEightKeys + ",\n  \"pipeline\": false\n}", false,
       kEightKeys + "\n}"},
      {"of the wrong kind: off, the eight read", kEightKeys + ",\n  \"pipeline\": \"yes\"\n}",
       false, kEightKeys + "\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::TempDir dir;
    const auto path = dir.path() / "forgeloom-settings.json";
    // The temporary stream closes at the end of this statement, so the content is written out
    // before SettingsFile opens the path.
    std::ofstream(path, std::ios::binary) << c.file;
    SettingsFile file(path.string());
    EXPECT_EQ(file.loaded().Pipeline, c.pipeline);
    EXPECT_EQ(file.loaded().PollSeconds, 7);
    // No pipeline key here even in the "on" case: only file.encode, used for the save below, adds
    // it.
    EXPECT_EQ(encodeSettings(file.loaded()), kEightKeys + "\n}");  // the API's form
    ASSERT_FALSE(file.write(file.encode(file.loaded())));
    EXPECT_EQ(readAll(path), c.saved);
  }
}

}  // namespace
}  // namespace forgeloom
