/*
 * Checks the store of orders whose energy is still to be recorded, and the lookup of the worker's
 * address that goes with it. A store is opened on a directory, loads the state file found there,
 * and writes that file again when a stamp or a drop changes its entries. The tests therefore work
 * from both ends: they put a file in place and read the snapshots, or call the store and compare
 * the file's bytes. Each uses its own temporary directory, and a fake runner stands in for the
 * chain program, so its calls can be counted.
 */
#include "energy/energy_recorder.h"
#include "energy/sweep.h"
#include "energy/worker_address.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>

#include "platform/atomic_file.h"
#include "support/fake_runner.h"
#include "support/temp_path.h"

namespace forgeloom {
namespace {

using testing::FakeRunner;
using testing::TempDir;

std::string stateFile(const TempDir& dir) {
  return (dir.path() / kEnergyStateFileName).string();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and a store
// opened next reads all of it. Binary mode keeps line breaks as given on Windows too.
void writeState(const TempDir& dir, const std::string& content) {
  std::ofstream(stateFile(dir), std::ios::binary | std::ios::trunc) << content;
}

// TDPWatts is left alone and shows up as 0 in the written file. The two second counts, 1/64 and
// 5/4, are exact in binary, so their decimal text is short and exact.
cpuSample sampleOf(double duty) {
  cpuSample sample;
  sample.DutyCycle = duty;
  sample.SampledAt = "2025-03-01T10:15:30Z";
  sample.CPUSeconds = 0.015625;
  sample.WallSeconds = 1.25;
  return sample;
}

std::chrono::system_clock::time_point at(std::int64_t unixSeconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds));
}

// Damage is handled at two levels. Text that is not complete JSON gives an empty store, even when
// a whole entry stands before the cut; in complete JSON a value of the wrong type is skipped alone
// and its neighbours still load.
TEST(EnergyRecorder, LoadsWhatTheFileHolds) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // no file when absent
    std::vector<std::string> pendingKeys;
    std::int64_t recorded;
    std::int64_t failed;
    std::string lastError;
  };
  // The same entry is used in three cases: it survives beside wrong-typed values, but not in the
  // file that is cut off.
  const std::string entry7 =
      R"({"order_id":7,"attempts":2,"last_err":"boom","worker_addr":"velmora1a"})";
  const Case cases[] = {
      {"no file", std::nullopt, {}, 0, 0, ""},
      {"empty file", "", {}, 0, 0, ""},
      {"pending null", R"({"pending":null,"recorded":3})", {}, 3, 0, ""},
      {"wrong-typed value skipped",
       R"({"recorded":"x","failed":2,"pending":{"7":)" + entry7 + "}}",
       {"7"},
       0,
       2,
       ""},
      {"cut off", R"({"pending":{"7":)" + entry7 + R"(},"recorded":4,"fai)", {}, 0, 0, ""},
      {"not JSON", "recorded=4", {}, 0, 0, ""},
      {"keys in other case",
       R"({"RECORDED":4,"Last_Error":"x","unknown":[1,{"a":2}]})",
       {},
       4,
       0,
       "x"},
      {"later duplicate wins", R"({"failed":1,"failed":6})", {}, 0, 6, ""},
      // Made as entries of order 0, these would be recorded under that id once order 42 settles.
      {"wrong-typed pending entries skipped",
       R"({"pending":{"42":null,"43":5,"44":"x","45":[],"7":)" + entry7 +
           R"(},"recorded":2,"failed":1,"last_error":"e"})",
       {"7"},
       2,
       1,
       "e"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.content) writeState(dir, *c.content);
    const auto store = newEnergyRecorder(dir.path().string(), "w");
    std::vector<std::string> keys;
    // Keys are compared as text, the form they have in the file.
    for (const auto& [key, entry] : store->pendingSnapshot()) keys.push_back(key.text());
    EXPECT_EQ(keys, c.pendingKeys) << c.name;
    const EnergyCounters counters = store->countersSnapshot();
    EXPECT_EQ(counters.recorded, c.recorded) << c.name;
    EXPECT_EQ(counters.failed, c.failed) << c.name;
    EXPECT_EQ(counters.lastErr, c.lastError) << c.name;
  }
}

TEST(EnergyRecorder, LoadedEntryKeepsItsFields) {
  TempDir dir;
  writeState(dir,
             R"({"pending":{"7":{"order_id":7,"submitted_at":"2025-03-01T10:15:30Z",)"
             R"("attempts":"two","last_err":"boom","sample":{"tdp_watts":65,"duty_cycle":0.5},)"
             R"("sample_json":"{}","worker_addr":"velmora1a","exec_seconds":12}}})");
  // The store is a temporary that is gone after this line; pending is a copy of its own and stays
  // valid.
  const auto pending = newEnergyRecorder(dir.path().string(), "w")->pendingSnapshot();
  // The check comes first because at() throws for a key that is absent.
  ASSERT_EQ(pending.count("7"), 1u);
  const PendingEnergy& p = pending.at("7");
  EXPECT_EQ(p.OrderID, 7u);
  EXPECT_EQ(p.Attempts, 0);  // a text where a number belongs is skipped
  EXPECT_EQ(p.LastErr, "boom");
  EXPECT_EQ(p.Sample.TDPWatts, 65);
  EXPECT_EQ(p.Sample.DutyCycle, 0.5);
  EXPECT_EQ(p.SampleJSON, "{}");
  EXPECT_EQ(p.ExecSeconds, 12);
}

// The whole layout is fixed here: two-space indents, keys in text order, so "10" stands before
// "9", and angle brackets escaped. The empty last_err and last_error are left out altogether,
// while an empty sample_json is still written.
TEST(EnergyRecorder, WritesTheStateFileByteForByte) {
  TempDir dir;
  const auto store = newEnergyRecorder(dir.path().string(), "w");
  // The clock is replaced before the first stamp, since submitted_at is taken from it and has to
  // match the expected bytes.
  store->now = [] { return at(1740824130); };  // 2025-03-01T10:15:30Z
  store->markSubmitted(OrderId(10), sampleOf(0.0125), R"({"a":"<b>"})", "velmora1abc", 2);
  store->markSubmitted(OrderId(9), sampleOf(1), "", "velmora1abc", 0);

  const std::optional<std::string> bytes = platform::readWholeFile(stateFile(dir));
  // Stops the test if the file could not be read, because the next line dereferences the optional.
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, R"({
  "pending": {
    "10": {
      "order_id": 10,
      "submitted_at": "2025-03-01T10:15:30Z",
      "attempts": 0,
      "sample": {
        "tdp_watts": 0,
        "duty_cycle": 0.0125,
        "sampled_at": "2025-03-01T10:15:30Z",
        "cpu_seconds": 0.015625,
        "wall_seconds": 1.25
      },
      "sample_json": "{\"a\":\"\u003cb\u003e\"}",
      "worker_addr": "velmora1abc",
      "exec_seconds": 2
    },
    "9": {
      "order_id": 9,
      "submitted_at": "2025-03-01T10:15:30Z",
      "attempts": 0,
      "sample": {
        "tdp_watts": 0,
        "duty_cycle": 1,
        "sampled_at": "2025-03-01T10:15:30Z",
        "cpu_seconds": 0.015625,
        "wall_seconds": 1.25
      },
      "sample_json": "",
      "worker_addr": "velmora1abc",
      "exec_seconds": 0
    }
  },
  "recorded": 0,
  "failed": 0
})");
#ifndef _WIN32  // Windows files have no permission bits
  // The state file must be readable and writable by its owner only; the mask removes the file type
  // bits from st_mode.
  struct stat info {};
  ASSERT_EQ(::stat(stateFile(dir).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif

  // What was written reads back to the same bytes.
  EXPECT_EQ(encodeEnergyState(energyState{
                newEnergyRecorder(dir.path().string(), "w")->pendingSnapshot(), 0, 0, ""}),
            *bytes);
}

// A file written by an earlier release, with keys the store would not make itself (a leading
// zero, a key that is no order id), is read and written back byte for byte: the next write
// after a change that is undone again gives the same file.
TEST(EnergyRecorder, AFileWrittenBeforeIsWrittenBackByteForByte) {
  const std::string entryAfterId = R"(,
      "submitted_at": "2025-03-01T10:15:30Z",
      "attempts": 2,
      "last_err": "rpc error: \u003cbusy\u003e",
      "sample": {
        "tdp_watts": 65,
        "duty_cycle": 0.5,
        "sampled_at": "2025-03-01T10:15:30Z",
        "cpu_seconds": 1e-7,
        "wall_seconds": 3600
      },
      "sample_json": "{\"tdp_watts\":65}",
      "worker_addr": "velmora1abc",
      "exec_seconds": 12
    })";
  // The file is put together by hand rather than by the encoder, so an error shared by reading and
  // writing cannot hide itself.
  std::string file = "{\n  \"pending\": {";
  bool first = true;
  // Each entry's order_id is its key's order (a key that is no id keeps its own).
  const std::pair<const char*, const char*> entries[] = {
      {"007", "7"},
      {"10", "10"},
      {"18446744073709551615", "18446744073709551615"},
      {"9", "9"},
      {"x9", "4"}};
  // The separating comma goes before each entry but the first, so none is left before the closing
  // brace. The largest id, 18446744073709551615, is the top of the unsigned 64-bit range and would
  // lose digits if it passed through a double.
  for (const auto& [key, id] : entries) {
    file += std::string(first ? "\n    \"" : ",\n    \"") + key +
            "\": {\n      \"order_id\": " + id + entryAfterId;
    first = false;
  }
  file += "\n  },\n  \"recorded\": 12,\n  \"failed\": 3,\n  \"last_error\": \"order 9: x\"\n}";
  TempDir dir;
  std::ofstream(stateFile(dir), std::ios::binary) << file;

  const auto store = newEnergyRecorder(dir.path().string(), "w");
  // A stamp that was written gives a false result, so this is not a "did it work" flag; drop,
  // below, gives true when the entry was removed.
  ASSERT_FALSE(store->markSubmitted(OrderId(5), sampleOf(1), "", "velmora1abc", 0));
  // Proves that the stamp reached the file. Without it the last comparison would also pass if the
  // store had never written anything.
  ASSERT_NE(platform::readWholeFile(stateFile(dir)), file);
  ASSERT_TRUE(store->drop(PendingKey(OrderId(5))));
  EXPECT_EQ(platform::readWholeFile(stateFile(dir)), file);
}

// A second stamp for the same order must leave time, address and file alone, even though it brings
// another duty, address and execution time.
TEST(EnergyRecorder, FirstStampWinsAndARepeatWritesNothing) {
  TempDir dir;
  const auto store = newEnergyRecorder(dir.path().string(), "w");
  store->now = [] { return at(0); };
  store->markSubmitted(OrderId(42), sampleOf(0.5), "{}", "velmora1a", 3);
  // With the file gone, any write by the second stamp would show as a new file.
  std::filesystem::remove(stateFile(dir));
  // The clock moves on so that a replaced entry would be noticed: it would carry
  // 1970-01-01T00:16:40Z instead of the epoch.
  store->now = [] { return at(1000); };
  store->markSubmitted(OrderId(42), sampleOf(0.9), "{}", "velmora1b", 9);

  EXPECT_FALSE(std::filesystem::exists(stateFile(dir)));
  const auto pending = store->pendingSnapshot();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending.at("42").SubmittedAt, "1970-01-01T00:00:00Z");
  EXPECT_EQ(pending.at("42").WorkerAddr, "velmora1a");
  EXPECT_EQ(store->pendingCount(), 1);
}

// Reading snapshots and sweeping an empty store must not even create the state file.
TEST(EnergyRecorder, NothingIsWrittenWithoutAChange) {
  TempDir dir;
  FakeRunner chain;
  const auto store = newEnergyRecorder(dir.path().string(), "w");
  store->pendingSnapshot();
  store->countersSnapshot();
  sweepPending(*store, {}, chain.runner(), "1nulox");
  EXPECT_FALSE(std::filesystem::exists(stateFile(dir)));
  EXPECT_TRUE(chain.calls().empty());  // nothing pending: no child process at all
}

// Both directions are tested: edits to the snapshot do not reach the store, and the stamp of order
// 2 made afterwards does not appear in the snapshot.
TEST(EnergyRecorder, SnapshotIsACopy) {
  TempDir dir;
  const auto store = newEnergyRecorder(dir.path().string(), "w");
  store->markSubmitted(OrderId(1), sampleOf(1), "", "velmora1a", 0);
  auto snapshot = store->pendingSnapshot();
  snapshot.at("1").Attempts = 4;
  snapshot.erase("1");
  store->markSubmitted(OrderId(2), sampleOf(1), "", "velmora1a", 0);
  EXPECT_TRUE(snapshot.empty());
  EXPECT_EQ(store->pendingSnapshot().at("1").Attempts, 0);
}

// The address is the first line that is not blank, trimmed, and it must start with "velmora1" in
// lower case. So a warning after the address does no harm, while one before it leads to an empty
// result. A failed run gives no address even if its output looks like one.
TEST(WorkerAddress, CachedOnlyAfterSuccess) {
  struct Case {
    const char* name;
    RunOutput reply;
    std::string address;
  };
  // The NUL case passes its length, 12, because a string made from the bare literal would end at
  // the NUL and look like a good address. The bytes c2 9b are the UTF-8 form of the control
  // character U+009B.
  const Case cases[] = {
      {"address with line break", testing::succeeded("velmora1xyz\n"), "velmora1xyz"},
      {"surrounding blanks", testing::succeeded(" \t velmora1q9\r\n"), "velmora1q9"},
      {"blank lines before", testing::succeeded("\n \r\nvelmora1xyz"), "velmora1xyz"},
      {"keyring warning after it",
       testing::succeeded("velmora1xyz\nWARNING: keyring file is readable by others\n"),
       "velmora1xyz"},
      {"keyring warning before it", testing::succeeded("WARNING: old keyring\nvelmora1xyz\n"), ""},
      {"capitalised prefix", testing::succeeded("Velmora1xyz"), ""},
      {"too short", testing::succeeded("velmora"), ""},
      // Past the prefix the address is the chain's business: nothing else about it is tested.
      {"prefix alone", testing::succeeded("velmora1\n"), "velmora1"},
      {"upper case after the prefix", testing::succeeded("velmora1XYZ"), "velmora1XYZ"},
      {"underscore and dot", testing::succeeded("velmora1a_b.c"), "velmora1a_b.c"},
      {"blank inside", testing::succeeded("velmora1xyz abc"), "velmora1xyz abc"},
      {"flag-like tail", testing::succeeded("velmora1x--home=/tmp"), "velmora1x--home=/tmp"},
      // It becomes an argument word: what would cut or garble one is no address.
      {"NUL inside", testing::succeeded(std::string("velmora1xy\0z", 12)), ""},
      {"control character inside", testing::succeeded("velmora1xy\x1bz"), ""},
      {"C1 control inside", testing::succeeded("velmora1xy\xc2\x9bz"), ""},
      {"error", testing::failed("velmora1xyz", "exit status 1"), ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    FakeRunner chain;
    chain.reply = [&](const testing::Words&) { return c.reply; };
    const auto store = newEnergyRecorder(dir.path().string(), "key-name");
    // The lookup is made twice on the same store, so the number of calls tells a cached address
    // (one) from a repeated question (two).
    EXPECT_EQ(workerAddress(*store, chain.runner()), c.address) << c.name;
    EXPECT_EQ(workerAddress(*store, chain.runner()), c.address) << c.name;
    // A resolved address is cached; a failed lookup asks again.
    ASSERT_EQ(chain.calls().size(), c.address.empty() ? 2u : 1u) << c.name;
    // The name given when the store was opened is the key asked for, as a word of its own.
    EXPECT_EQ(chain.calls()[0], (testing::Words{"keys", "show", "key-name", "--address"}));
  }
}

}  // namespace
}  // namespace forgeloom
