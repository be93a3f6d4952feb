#include <gtest/gtest.h>

#include <fstream>

#include "energy/energy_recorder.h"
#include "energy/sweep.h"
#include "energy/worker_address.h"
#include "support/fake_runner.h"
#include "support/temp_path.h"

namespace forgeloom {
namespace {

using testing::FakeRunner;
using testing::TempDir;
using testing::Words;

jsonOrder listed(const std::string& id, const std::string& status) {
  jsonOrder order;
  order.Id = id;
  order.Status = status;
  return order;
}

// A store with entries stamped for the given ids, and a chain that knows the worker's address
// and answers energy records with `record`.
class Settlement : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = newEnergyRecorder(dir_.path().string(), "w");
    chain_.reply = [this](const Words& words) {
      if (words[0] == "keys") return testing::succeeded("velmora1worker\n");
      return record(words);
    };
  }

  void stamp(std::uint64_t id) {
    cpuSample sample;
    sample.DutyCycle = 0.25;
    store_->markSubmitted(id, sample, "{}", "velmora1stored", 3600);
  }

  SweepResult sweep(const std::vector<jsonOrder>& orders) {
    return sweepPending(*store_, orders, chain_.runner(), "7nulox");
  }

  std::vector<std::string> recordedIds() const {
    std::vector<std::string> ids;
    for (const Words& call : chain_.callsStartingWith({"tx", "energy", "record"})) {
      ids.push_back(call[3]);
    }
    return ids;
  }

  void writeFileForTest() {
    std::ofstream(dir_.path() / kEnergyStateFileName)
        << R"({"pending":{"3":{"order_id":3,"attempts":9,"last_err":"old"}}})";
  }

  TempDir dir_;
  FakeRunner chain_;
  std::function<RunOutput(const Words&)> record = [](const Words&) {
    return testing::succeeded("{}");
  };
  std::unique_ptr<energyRecorder> store_;
};

TEST_F(Settlement, RecordsSettledEntriesInByteOrderOfTheirKeys) {
  for (const std::uint64_t id : {9, 10, 100}) stamp(id);
  const SweepResult result = sweep(
      {listed("9", "PAID"), listed("100", "ORDER_STATUS_VERIFIED"), listed("10", "VERIFIED")});
  EXPECT_EQ(result.recorded, 3);
  EXPECT_EQ(result.failed, 0);
  EXPECT_EQ(recordedIds(), (std::vector<std::string>{"10", "100", "9"}));
  EXPECT_EQ(store_->pendingCount(), 0);
  EXPECT_EQ(store_->countersSnapshot().recorded, 3);

  // The sweep's address, the estimate and the measurement hash, then the closing words.
  PendingEnergy p;
  p.WorkerAddr = "velmora1stored";
  p.Sample.DutyCycle = 0.25;
  p.ExecSeconds = 3600;
  EXPECT_EQ(chain_.callsStartingWith({"tx"})[0],
            (Words{"tx", "energy", "record", "10", "velmora1worker", "11", measurementHash(p),
                   "--from", "w", "--fees", "7nulox", "--yes"}));
}

TEST_F(Settlement, LeavesUnlistedAndUnsettledEntriesAlone) {
  for (const std::uint64_t id : {1, 2, 3, 4}) stamp(id);
  const SweepResult result = sweep({listed("2", "OPEN"), listed("3", "verified"),
                                    listed("4", "ORDER_STATUS_PAID "), listed("01", "PAID")});
  EXPECT_EQ(result.recorded, 0);
  EXPECT_TRUE(recordedIds().empty());
  for (const auto& [key, entry] : store_->pendingSnapshot()) EXPECT_EQ(entry.Attempts, 0) << key;
  EXPECT_EQ(sweep({}).recorded, 0);
}

TEST_F(Settlement, LaterListingOfAnIdWins) {
  stamp(5);
  EXPECT_EQ(sweep({listed("5", "PAID"), listed("5", "OPEN")}).recorded, 0);
  EXPECT_EQ(sweep({listed("5", "OPEN"), listed("5", "PAID")}).recorded, 1);
}

TEST_F(Settlement, NothingLeftToRecordCountsAsDone) {
  struct Case {
    const char* name;
    RunOutput reply;
  };
  const Case cases[] = {
      {"already recorded in the error", testing::failed("", "rpc: already recorded for 1")},
      {"already recorded in the output",
       testing::failed("energy already recorded", "exit status 1")},
      {"order not found", testing::failed("order 3 not found", "exit status 1")},
      {"plain success", testing::succeeded("")},
  };
  std::uint64_t id = 1;
  for (const Case& c : cases) {
    stamp(id);
    record = [&](const Words&) { return c.reply; };
    const SweepResult result = sweep({listed(std::to_string(id), "PAID")});
    EXPECT_EQ(result.recorded, 1) << c.name;
    EXPECT_EQ(store_->pendingCount(), 0) << c.name;
    ++id;
  }
  EXPECT_EQ(store_->countersSnapshot().recorded, 4);
}

// "already recorded" or "not found" anywhere in the answer settles the entry, also when the
// record failed in its block (its raw log is in the output and the error). Only the signer's
// "not found" (a key the keyring lacks, an account the chain never saw) and a chain program that
// never started are failed attempts.
TEST_F(Settlement, EveryNotFoundButTheSignersCountsAsDone) {
  struct Case {
    const char* name;
    std::string output;  // "#" stands for the entry's order id
    std::string error;
    bool done;
    bool started = true;
  };
  const Case cases[] = {
      {"rejected: unknown order",
       R"({"codespace":"energy","code":2,"raw_log":"order # not found"})",
       "tx rejected at CheckTx: code 2: order # not found", true},
      {"failed: unknown order", "", "rpc error: code = NotFound desc = order # not found", true},
      {"no order named", R"({"code":4,"raw_log":"order not found"})",
       "tx rejected at CheckTx: code 4: order not found", true},
      {"another order", R"({"code":2,"raw_log":"order 1# not found"})",
       "tx rejected at CheckTx: code 2: order 1# not found", true},
      {"failed in its block: unknown order",
       R"({"height":"12","txhash":"AB","code":2,"raw_log":"order # not found"})",
       "tx failed in block 12: code 2: order # not found", true},
      {"failed in its block: already recorded",
       R"({"height":"12","txhash":"AB","code":18,"raw_log":"energy for order # already recorded"})",
       "tx failed in block 12: code 18: energy for order # already recorded", true},
      {"unfunded account", "",
       "rpc error: code = NotFound desc = account velmora1worker not found: key not found", false},
      {"no such key", "", "Error: \"w\" is not a valid name or address: key not found", false},
      {"failed in its block: unauthorized",
       R"({"height":"12","txhash":"AB","code":4,"raw_log":"unauthorized"})",
       "tx failed in block 12: code 4: unauthorized", false},
      {"the program could not start", "", "exec: \"velmorad\": executable file not found in $PATH",
       false, false},
  };
  std::uint64_t id = 20;
  int done = 0;
  for (const Case& c : cases) {
    const std::string key = std::to_string(++id);
    auto withId = [&](std::string text) {
      for (std::size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at)) {
        text.replace(at, 1, key);
      }
      return text;
    };
    RunOutput reply = testing::failed(withId(c.output), withId(c.error));
    reply.started = c.started;
    record = [&](const Words&) { return reply; };
    stamp(id);
    const SweepResult result = sweep({listed(key, "PAID")});
    EXPECT_EQ(result.recorded, c.done ? 1 : 0) << c.name;
    done += c.done ? 1 : 0;
    const auto pending = store_->pendingSnapshot();
    ASSERT_EQ(pending.count(key), c.done ? 0u : 1u) << c.name;
    if (!c.done) {
      EXPECT_EQ(pending.at(key).Attempts, 1) << c.name;
    }
    if (!c.done && c.started) {
      const std::string combined = c.output.empty() ? c.error : c.output + "\n" + c.error;
      EXPECT_EQ(pending.at(key).LastErr, withId(combined)) << c.name;
    }
  }
  EXPECT_EQ(store_->countersSnapshot().recorded, done);
}

// A record the chain admitted but whose block could not be seen in time has not counted yet: it
// stays pending without a failed attempt, the sweep names it with the reason, and the next
// attempt's "already recorded" settles it.
TEST_F(Settlement, AnUnconfirmedRecordStaysPendingUntilTheChainAnswers) {
  stamp(1);
  stamp(2);
  record = [](const Words& words) {
    RunOutput admitted = testing::succeeded(R"({"txhash":"AB","code":0})");
    if (words[3] == "2") admitted.unconfirmed = "no block showed it within 1m0s";
    return admitted;
  };
  const SweepResult first = sweep({listed("1", "PAID"), listed("2", "PAID")});
  EXPECT_EQ(first.recorded, 1);
  EXPECT_EQ(first.failed, 0);
  ASSERT_EQ(first.unconfirmed.size(), 1u);
  EXPECT_EQ(first.unconfirmed[0].orderID, 2u);
  EXPECT_EQ(first.unconfirmed[0].reason, "no block showed it within 1m0s");
  EXPECT_EQ(store_->pendingCount(), 1);
  EXPECT_EQ(store_->countersSnapshot().recorded, 1);

  record = [](const Words&) {
    return testing::failed("Error: energy record for order 2 already recorded\n", "exit status 1");
  };
  const SweepResult second = sweep({listed("2", "PAID")});
  EXPECT_EQ(second.recorded, 1);
  EXPECT_TRUE(second.unconfirmed.empty());
  EXPECT_EQ(store_->pendingCount(), 0);
  EXPECT_EQ(store_->countersSnapshot().recorded, 2);
}

TEST_F(Settlement, FailedAttemptsThenGivingUp) {
  stamp(7);
  record = [](const Words&) { return testing::failed("  out of gas\n", "exit status 1"); };
  for (int sweepNumber = 1; sweepNumber <= 5; ++sweepNumber) {
    const SweepResult result = sweep({listed("7", "PAID")});
    EXPECT_EQ(result.recorded, 0);
    EXPECT_EQ(result.failed, 0);
  }
  const PendingEnergy after5 = store_->pendingSnapshot().at("7");
  EXPECT_EQ(after5.Attempts, 5);
  EXPECT_EQ(after5.LastErr, "out of gas\n\nexit status 1");
  EXPECT_EQ(store_->countersSnapshot().lastErr,
            "order 7 record attempt 5: out of gas\n\nexit status 1");
  EXPECT_EQ(recordedIds().size(), 5u);
  // The file follows every change of the entry.
  EXPECT_EQ(newEnergyRecorder(dir_.path().string(), "w")->pendingSnapshot().at("7").Attempts, 5);

  // A sweep without the order listed changes nothing; the next settled one gives up.
  EXPECT_EQ(sweep({}).failed, 0);
  const SweepResult result = sweep({listed("7", "VERIFIED")});
  EXPECT_EQ(result.failed, 1);
  EXPECT_EQ(recordedIds().size(), 5u);  // no sixth attempt
  EXPECT_EQ(store_->pendingCount(), 0);
  const EnergyCounters counters = store_->countersSnapshot();
  EXPECT_EQ(counters.failed, 1);
  EXPECT_EQ(counters.lastErr, "order 7: exhausted 5 attempts: out of gas\n\nexit status 1");
  const auto reloaded = newEnergyRecorder(dir_.path().string(), "w");
  EXPECT_EQ(reloaded->pendingCount(), 0);
  EXPECT_EQ(reloaded->countersSnapshot().failed, 1);

  // A later success clears the last error.
  record = [](const Words&) { return testing::succeeded(""); };
  stamp(8);
  EXPECT_EQ(sweep({listed("8", "PAID")}).recorded, 1);
  EXPECT_EQ(store_->countersSnapshot().lastErr, "");
}

TEST_F(Settlement, EntryLoadedPastTheLimitIsGivenUpAtOnce) {
  writeFileForTest();
  store_ = newEnergyRecorder(dir_.path().string(), "w");
  const SweepResult result = sweep({listed("3", "PAID")});
  EXPECT_EQ(result.failed, 1);
  EXPECT_TRUE(recordedIds().empty());
  EXPECT_EQ(store_->countersSnapshot().lastErr, "order 3: exhausted 5 attempts: old");
}

// The store is keyed by order id and the sweep matches the key against the listing, so a loaded
// entry whose own order_id is missing or says another order (a damaged or edited file) is
// recorded for the order its key names, never for order 0 or the other order; a key that is no
// order id names nothing to record for.
TEST_F(Settlement, ALoadedEntryIsRecordedForTheOrderItsKeyNames) {
  std::ofstream(dir_.path() / kEnergyStateFileName)
      << R"({"pending":{"42":{},"43":{"order_id":7},"044":{"order_id":44},"x9":{"order_id":9}}})";
  store_ = newEnergyRecorder(dir_.path().string(), "w");
  const SweepResult result = sweep({listed("42", "PAID"), listed("43", "VERIFIED"),
                                    listed("044", "PAID"), listed("x9", "PAID")});
  EXPECT_EQ(result.recorded, 3);
  EXPECT_EQ(recordedIds(), (std::vector<std::string>{"44", "42", "43"}));
}

// The chain program gone from PATH (mid-upgrade, say) is no answer of the chain: although its
// lookup error says "not found", the entry stays pending and counts a failed attempt.
TEST_F(Settlement, MissingChainProgramIsAFailedAttemptNotARecord) {
  stamp(4);
  ASSERT_EQ(workerAddress(*store_, chain_.runner()), "velmora1worker");
  const TempDir emptyBin;
  const testing::ScopedEnv path("PATH", emptyBin.path().string());
  const SweepResult result =
      sweepPending(*store_, {listed("4", "PAID")}, newRunner({"H", "N", "I"}), "7nulox");
  EXPECT_EQ(result.recorded, 0);
  const PendingEnergy entry = store_->pendingSnapshot().at("4");
  EXPECT_EQ(entry.Attempts, 1);
  EXPECT_NE(entry.LastErr.find("executable file not found"), std::string::npos) << entry.LastErr;
  EXPECT_EQ(store_->countersSnapshot().recorded, 0);
}

TEST_F(Settlement, UnresolvedAddressDoesNothing) {
  stamp(1);
  chain_.reply = [](const Words&) { return testing::failed("", "exit status 1"); };
  EXPECT_EQ(sweep({listed("1", "PAID")}).recorded, 0);
  EXPECT_TRUE(recordedIds().empty());
  EXPECT_EQ(store_->pendingSnapshot().at("1").Attempts, 0);
}

}  // namespace
}  // namespace forgeloom
