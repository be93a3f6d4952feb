// The energy steps of `forgeloom run` against the scripted chain: stamping, the state file, and
// settlement in a later pass.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/harness.h"
#include "e2e/http_client.h"

namespace forgeloom::e2e {
namespace {

std::string order(const std::string& id, const std::string& status) {
  return R"({"id":")" + id + R"(","status":")" + status +
         R"(","job_type":"JOB_ZK_PROOF","spec_hash":"ab","bounty_amount":"5","bounty_denom":"nulox"})";
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

class EnergySteps : public ChainTest {
 protected:
  std::string stateFile() const {
    std::ifstream in(workDir_ / "forgeloom-energy-state.json", std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
};

TEST_F(EnergySteps, StampsThenRecordsInALaterPass) {
  respond("query-work-orders.1", "[" + order("42", "ORDER_STATUS_OPEN") + "]");
  respond("query-work-orders", "[" + order("42", "ORDER_STATUS_VERIFIED") + "]");
  respond("keys-show", "velmora1worker\n");
  auto worker = start({"run", "-poll", "0", "-worker", "w", "-home", "H", "-fees", "3nulox"});
  ASSERT_TRUE(worker->waitForOutContaining("energy sweep: 1 recorded, 0 failed\n"));
  const Finished result = worker->stop();

  const std::vector<std::string> lines = linesOf(result.out);
  ASSERT_EQ(lines.size(), 5u) << result.out;
  EXPECT_EQ(lines[0], "forgeloom worker: key=w cap=cpu poll=0s");
  EXPECT_EQ(lines[1], "\u2192 committing to order 42 (bounty 5nulox)");
  EXPECT_EQ(lines[2], "\u2713 submitted result 08140b5b\u2026 for order 42");
  EXPECT_TRUE(startsWith(lines[3], "\u23f3 energy pending for order 42 ({\"tdp_watts\":"))
      << lines[3];
  EXPECT_NE(lines[3].find("\"wall_seconds\":1} sample)"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[4], "energy sweep: 1 recorded, 0 failed");

  // Listing, commit, submit, address, listing, record: the address was looked up once. Passes
  // that follow before the stop only list.
  const std::vector<Words> seen = callsButTxQueries();
  ASSERT_GE(seen.size(), 6u);
  for (std::size_t i = 6; i < seen.size(); ++i) EXPECT_EQ(seen[i][0], "query");
  EXPECT_EQ(seen[3],
            (Words{"keys", "show", "w", "--address", "--keyring-backend", "test", "--home", "H"}));
  ASSERT_EQ(seen[5].size(), 24u);
  EXPECT_EQ(Words(seen[5].begin(), seen[5].begin() + 5),
            (Words{"tx", "energy", "record", "42", "velmora1worker"}));
  EXPECT_EQ(Words(seen[5].begin() + 7, seen[5].begin() + 12),
            (Words{"--from", "w", "--fees", "3nulox", "--yes"}));

  const std::string state = stateFile();
  EXPECT_NE(state.find("\"pending\": {},\n  \"recorded\": 1,\n  \"failed\": 0\n}"),
            std::string::npos)
      << state;
}

// An order the chain lists paid for another worker (it took the order first): the pending
// entry is dropped with a line of its own and no record is sent, where before five records
// failed in turn, each paying its fees. The sweep's written line stays out of it.
TEST_F(EnergySteps, AnOrderPaidToAnotherWorkerIsDroppedWithoutARecord) {
  respond("query-work-orders.1", "[" + order("42", "ORDER_STATUS_OPEN") + "]");
  std::string paid = order("42", "ORDER_STATUS_PAID");
  paid.insert(paid.size() - 1, R"(,"worker":"velmora1other")");
  respond("query-work-orders", R"({"orders":[)" + paid + "]}");
  respond("keys-show", "velmora1worker\n");
  auto worker = start({"run", "-poll", "0"});
  ASSERT_TRUE(
      worker->waitForOutContaining("\n"
                                   "energy: order 42 went to worker \"velmora1other\"; "
                                   "entry dropped without a record\n"));
  const std::size_t seen = callCount();
  ASSERT_TRUE(worker->waitForOut([&](const std::string&) { return callCount() >= seen + 3; }));
  const Finished result = worker->stop();

  for (const Words& call : calls()) {
    EXPECT_FALSE(call.size() > 2 && call[0] == "tx" && call[1] == "energy")
        << ::testing::PrintToString(call);
  }
  EXPECT_EQ(result.out.find("energy sweep"), std::string::npos) << result.out;
  const std::vector<std::string> lines = linesOf(result.out);
  ASSERT_EQ(lines.size(), 5u) << result.out;  // told once
  EXPECT_TRUE(startsWith(lines[3], "\u23f3 energy pending for order 42 (")) << lines[3];
  EXPECT_EQ(lines[4],
            "energy: order 42 went to worker \"velmora1other\"; entry dropped without "
            "a record");
  EXPECT_EQ(stateFile(), "{\n  \"pending\": {},\n  \"recorded\": 0,\n  \"failed\": 0\n}");
}

TEST_F(EnergySteps, PendingEntryIsKeptInTheStateFile) {
  respond("query-work-orders", "[" + order("7", "OPEN") + "]");
  respond("keys-show", "velmora1worker");
  auto worker = start({"run", "-poll", "1h"});
  ASSERT_TRUE(worker->waitForOutContaining("energy pending for order 7"));
  worker->stop();
  const std::string state = stateFile();
  EXPECT_NE(state.find("\"7\": {\n      \"order_id\": 7,"), std::string::npos) << state;
  EXPECT_NE(state.find("\"worker_addr\": \"velmora1worker\""), std::string::npos) << state;
  EXPECT_EQ(state.back(), '}');
}

// A cut-off state file is the operator's history: it is moved aside under a dated name and told
// once, and the next stamp starts a new file beside it.
TEST_F(EnergySteps, CutOffStateFileIsMovedAsideAndToldOnce) {
  const std::string cutOff = R"({"pending": {"3": {"order_id": 3}}, "recorded": 4, "fai)";
  std::ofstream(workDir_ / "forgeloom-energy-state.json", std::ios::binary) << cutOff;
  respond("query-work-orders", "[" + order("7", "OPEN") + "]");
  respond("keys-show", "velmora1worker");
  auto worker = start({"run", "-poll", "20ms"});
  ASSERT_TRUE(worker->waitForOutContaining("energy pending for order 7"));
  const std::size_t listings = callCount();
  ASSERT_TRUE(worker->waitForOut([&](const std::string&) {
    return callCount() >= listings + 3;  // a few passes more
  }));
  const Finished stopped = worker->stop();

  const std::string told =
      "energy: state file unreadable (unexpected end of JSON input); moved aside to "
      "forgeloom-energy-state.json.unreadable-";
  std::vector<std::string> lines;
  for (const std::string& line : linesOf(stopped.out)) {
    if (startsWith(line, told)) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 1u) << stopped.out;
  EXPECT_EQ(linesOf(stopped.out)[1], lines[0]);  // right after the banner
  const std::string aside = lines[0].substr(lines[0].rfind(' ') + 1);
  EXPECT_EQ(aside.size(),
            std::string("forgeloom-energy-state.json.unreadable-20261215T101500Z").size());
  std::ifstream in(workDir_ / aside, std::ios::binary);
  std::ostringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), cutOff);
  EXPECT_NE(stateFile().find("\"7\": {"), std::string::npos);
  EXPECT_EQ(stopped.out.find("not saved"), std::string::npos) << stopped.out;
}

TEST_F(EnergySteps, BadIdAndUnknownKey) {
  respond("query-work-orders", "[" + order("abc", "OPEN") + "," + order("9", "OPEN") + "]");
  respond("keys-show", "Error: key not found", 1);
  auto worker = start({"run", "-poll", "1h"});
  ASSERT_TRUE(worker->waitForOutContaining("order 9 not stamped\n"));
  const Finished result = worker->stop();
  EXPECT_NE(result.out.find("for order abc\nenergy: bad order id \"abc\"; not stamped\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(
      result.out.find("for order 9\nenergy: cannot resolve worker address; order 9 not stamped\n"),
      std::string::npos)
      << result.out;
  EXPECT_FALSE(std::filesystem::exists(workDir_ / "forgeloom-energy-state.json"));
}

TEST_F(EnergySteps, SwitchedOffTouchesNoEnergyState) {
  respond("query-work-orders.1", "[" + order("42", "OPEN") + "]");
  respond("query-work-orders", "[" + order("42", "PAID") + "]");
  std::ofstream(workDir_ / "forgeloom-energy-state.json")
      << R"({"pending":{"42":{"order_id":42}},"recorded":1})";
  auto worker = start({"run", "-poll", "0", "-energy=false"});
  ASSERT_TRUE(worker->waitForOut([&](const std::string&) { return callCount() >= 6; }));
  const Finished result = worker->stop();
  for (const Words& call : calls()) EXPECT_NE(call[0], "keys");
  EXPECT_EQ(result.out.find("energy"), std::string::npos);
  EXPECT_EQ(stateFile(), R"({"pending":{"42":{"order_id":42}},"recorded":1})");
}

// Switched off, the worker does not even look at the state file: an unreadable one is neither
// moved aside nor told, and no lock file is made.
TEST_F(EnergySteps, SwitchedOffLeavesAnUnreadableStateFileAlone) {
  respond("query-work-orders", "[]");
  const std::string cutOff = R"({"pending": {"3": {"order_id": 3}}, "recorded": 4, "fai)";
  std::ofstream(workDir_ / "forgeloom-energy-state.json", std::ios::binary) << cutOff;
  auto worker = start({"run", "-poll", "1h", "-energy=false"});
  ASSERT_TRUE(worker->waitForOut([&](const std::string&) { return callCount() >= 1; }));
  const Finished result = worker->stop();
  EXPECT_EQ(result.out.find("energy"), std::string::npos) << result.out;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(workDir_)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"forgeloom-energy-state.json"});
  EXPECT_EQ(stateFile(), cutOff);
}

// The figures of the state file are the worker's from its start: in the metrics before any pass
// has ended, and on no console line (the console carries the written lines only).
TEST_F(EnergySteps, FiguresOfTheStateFileAreShownFromTheStart) {
  std::ofstream(workDir_ / "forgeloom-energy-state.json")
      << R"({"pending":{"3":{"order_id":3}},"recorded":5,"failed":2})";
  respond("query-work-orders", "[]");
  std::ofstream(chainDir_ / "query-work-orders.sleep") << 60000;  // no pass ends
  const int port = freePort();
  Running worker(
      {"run", "-poll", "1h"}, workDir_,
      {"PATH=" + hostPath(FORGELOOM_CHAIN_DIR), "SCRIPTED_CHAIN_DIR=" + chainDir_.string(),
       "FORGELOOM_METRICS_ADDR=127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(worker.waitForOut([&](const std::string&) { return callCount() >= 1; }));
  const std::string metrics = httpRequest(port, "GET", "/metrics").body;
  for (const std::string line :
       {"forgeloom_energy_pending 1\n", "forgeloom_energy_recorded_total 5\n",
        "forgeloom_energy_failed_total 2\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
  }
  EXPECT_EQ(worker.stop(StopBy::kill).out, "forgeloom worker: key=validator cap=cpu poll=1h0m0s\n");
}

// A key name or fees that may not be passed on, or an address that would be cut at a NUL, hold
// the pending entries back untouched: no record run, no attempt counted, nothing given up.
TEST_F(EnergySteps, UnsafeRecordWordsLeaveThePendingEntriesAlone) {
  respond("query-work-orders", "[" + order("42", "PAID") + "]");
  const std::string state = R"({"pending":{"42":{"order_id":42}},"recorded":1})";
  struct Case {
    Words flags;
    std::string address;  // the reply of the key lookup
  };
  const Case cases[] = {
      {{"-fees=-1nulox"}, "velmora1worker\n"},
      {{"-worker=--yes"}, "velmora1worker\n"},
      {{}, std::string("velmora1a\0b\n", 12)},
  };
  std::size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    respond("keys-show", c.address);
    std::ofstream(workDir_ / "forgeloom-energy-state.json", std::ios::trunc) << state;
    Words args{"run", "-poll", "0"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto worker = start(args);
    ASSERT_TRUE(worker->waitForOut([&](const std::string&) { return callCount() >= before + 6; }));
    const Finished result = worker->stop();
    const std::vector<Words> seen = calls();
    for (std::size_t i = before; i < seen.size(); ++i) EXPECT_NE(seen[i][0], "tx");
    EXPECT_EQ(result.out.find("energy sweep"), std::string::npos) << result.out;
    EXPECT_EQ(stateFile(), state);
    before = seen.size();
  }
}

}  // namespace
}  // namespace forgeloom::e2e
