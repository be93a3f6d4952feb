/*
 * Writes small state files into a fresh temporary folder, reads them back with
 * readEnergyStateFile, and checks the kind, the figures and the reason it returns. A table covers
 * what a file's bytes can hold, a second test covers a path with no regular file at it, and a
 * third ties pending entries to the orders their keys name.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "energy/state_file.h"
#include "support/temp_path.h"

namespace forgeloom {
namespace {

using Kind = EnergyStateRead::Kind;

struct StateFileCase {
  const char* name;
  std::string bytes;
  Kind kind;
  std::int64_t recorded;
  std::size_t pending;
};

TEST(EnergyStateFileRead, TheOneReaderTellsWhatEachFileHolds) {
  const std::string valid =
      R"({"pending":{"7":{"order_id":7,"attempts":2}},"recorded":3,"failed":1,"last_error":"x"})";
  // Only bytes that do not parse are notJson; JSON of the wrong shape or with a wrong-typed value
  // reads as an empty state. One leading byte order mark is dropped, while a second one stays in
  // the text and breaks the parse.
  const StateFileCase cases[] = {
      {"valid", valid, Kind::read, 3, 1},
      {"byte order mark", "\xEF\xBB\xBF" + valid, Kind::read, 3, 1},
      {"white space only", " \n\t", Kind::read, 0, 0},
      {"null", "null", Kind::read, 0, 0},
      {"an array", "[]", Kind::read, 0, 0},
      {"a wrong-typed value", R"({"recorded":"many","failed":2})", Kind::read, 0, 0},
      {"cut off", valid.substr(0, valid.size() / 2), Kind::notJson, 0, 0},
      {"not JSON", "not json", Kind::notJson, 0, 0},
      {"a byte order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF" + valid, Kind::notJson, 0, 0},
  };
  for (const StateFileCase& c : cases) {
    const testing::TempDir dir;
    const std::string path = energyStatePath(dir.path().string());
    std::ofstream(path, std::ios::binary) << c.bytes;
    const EnergyStateRead file = readEnergyStateFile(path);
    EXPECT_EQ(file.kind, c.kind) << c.name;
    EXPECT_EQ(file.state.Recorded, c.recorded) << c.name;
    EXPECT_EQ(file.state.Pending.size(), c.pending) << c.name;
    EXPECT_EQ(file.unusable(), !file.reason.empty()) << c.name;
    EXPECT_EQ(file.unusable(), c.kind == Kind::notJson) << c.name;
  }
}

TEST(EnergyStateFileRead, AMissingFileOrAFolderInItsPlaceIsAbsent) {
  const testing::TempDir dir;
  const std::string path = energyStatePath(dir.path().string());
  EXPECT_EQ(readEnergyStateFile(path).kind, Kind::absent);
  std::filesystem::create_directory(path);
  EXPECT_EQ(readEnergyStateFile(path).kind, Kind::absent);
}

TEST(EnergyStateFileRead, AnEntrysKeyNamesItsOrder) {
  const testing::TempDir dir;
  const std::string path = energyStatePath(dir.path().string());
  // Key 12 wins over order_id 99, key 5 supplies the id its entry lacks, and x is no number, so
  // order_id 4 stands.
  std::ofstream(path, std::ios::binary)
      << R"({"pending":{"12":{"order_id":99},"5":{"attempts":1},"x":{"order_id":4}}})";
  const EnergyStateRead file = readEnergyStateFile(path);
  ASSERT_EQ(file.kind, Kind::read);
  EXPECT_EQ(file.state.Pending.at("12").OrderID, 12u);
  EXPECT_EQ(file.state.Pending.at("5").OrderID, 5u);
  EXPECT_EQ(file.state.Pending.at("x").OrderID, 4u);  // a key that names no order changes nothing
}

}  // namespace
}  // namespace forgeloom
