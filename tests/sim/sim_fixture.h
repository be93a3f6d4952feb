#pragma once
// Runs the simulator in process on a temporary home with a clock the test moves by hand, and
// reads its outputs with the worker's own decoders.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chain/orders.h"
#include "chain/tx_reply.h"
#include "chain_state.h"
#include "commands.h"
#include "platform/digest.h"
#include "sim_config.h"
#include "support/temp_path.h"

namespace forgeloom::sim::testing {

using Words = std::vector<std::string>;

inline constexpr std::int64_t kGenesis = 1'760'000'000'000;  // some wall-clock millisecond

class SimTest : public ::testing::Test {
 protected:
  SimTest() {
    env_.nowMs = [this] { return now_; };
    env_.sleep = [this](std::chrono::milliseconds pause) {
      slept_.push_back(pause.count());
      now_ += pause.count();
    };
  }

  std::string home() const { return temp_.path().string(); }

  SimOutcome run(const Words& words) { return runSim(words, env_); }

  // A chain with block time 100 ms, orders verified 300 ms after their submit and paid 300 ms
  // later, no new orders over time unless the extra flags say so.
  void init(const Words& extra = {}) {
    Words words{"sim",          "init",  "--home",         home(),
                "--block-time", "100ms", "--verify-after", "300ms",
                "--pay-after",  "300ms", "--order-every",  "0"};
    words.insert(words.end(), extra.begin(), extra.end());
    const SimOutcome outcome = run(words);
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  }

  // A transaction with the flags the worker's runner appends, as the broadcast answers it: the
  // admission check only.
  SimOutcome broadcast(Words words, const std::string& key = "validator") {
    const Words flags{"--from",
                      key,
                      "--fees",
                      "2000nulox",
                      "--yes",
                      "--keyring-backend",
                      "test",
                      "--home",
                      home(),
                      "--node",
                      "tcp://127.0.0.1:26660",
                      "--chain-id",
                      chainId_,
                      "--output",
                      "json",
                      "--gas",
                      "500000"};
    words.insert(words.begin(), "tx");
    words.insert(words.end(), flags.begin(), flags.end());
    return run(words);
  }
  // A transaction followed to its block: the clock moves to the next block and the answer is
  // "query tx"'s for it, whose code and raw log are the block's. A broadcast refused at the
  // admission check (or failed outright) is answered as it was.
  SimOutcome tx(const Words& words, const std::string& key = "validator") {
    const SimOutcome sent = broadcast(words, key);
    const std::optional<checkTxReply> reply = decodeTxReply(sent.out);
    if (sent.exitStatus != 0 || !reply || reply->Code != 0) return sent;
    now_ = nextBlockTime();
    return queryTx(hashOf(sent));
  }
  SimOutcome queryTx(const std::string& hash) {
    return run({"query", "tx", hash, "--home", home(), "--node", "tcp://127.0.0.1:26660",
                "--chain-id", chainId_, "--output", "json"});
  }
  static std::string hashOf(const SimOutcome& outcome) {
    const std::string key = "\"txhash\":\"";
    const std::size_t at = outcome.out.find(key);
    if (at == std::string::npos) return "";
    const std::size_t from = at + key.size();
    return outcome.out.substr(from, outcome.out.find('"', from) - from);
  }
  // The time the block after the last one is made.
  std::int64_t nextBlockTime() const {
    SimConfig config;
    EXPECT_FALSE(loadConfig(home(), config));
    const std::int64_t genesis = state().GenesisAt;
    const std::int64_t block = std::max<std::int64_t>(config.BlockTimeMs, 1);
    return genesis + ((now_ - genesis) / block + 1) * block;
  }

  SimOutcome commit(const std::string& id, const std::string& key = "validator") {
    return tx({"work", "commit-work", id, "100nulox"}, key);
  }
  SimOutcome submit(const std::string& id, const std::string& digest,
                    const std::string& key = "validator") {
    return tx({"work", "submit-result", id, digest}, key);
  }
  SimOutcome record(const std::string& id, const std::string& address,
                    const std::string& key = "validator") {
    return tx({"energy", "record", id, address, "12", std::string(64, 'a')}, key);
  }

  // The reply's code as the worker's runner reads it; -1 when it does not decode.
  static std::int64_t codeOf(const SimOutcome& outcome) {
    const std::optional<checkTxReply> reply = decodeTxReply(outcome.out);
    return reply ? reply->Code : -1;
  }
  static std::string rawLogOf(const SimOutcome& outcome) {
    const std::optional<checkTxReply> reply = decodeTxReply(outcome.out);
    return reply ? reply->RawLog : "";
  }

  std::vector<jsonOrder> listing() {
    const SimOutcome outcome =
        run({"query", "work", "orders", "--home", home(), "--node", "tcp://127.0.0.1:26660",
             "--chain-id", chainId_, "--output", "json"});
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
    const ParsedOrders parsed = parseOrders(outcome.out);
    EXPECT_TRUE(parsed.listing) << outcome.out;
    return parsed.listing ? parsed.listing->Orders : std::vector<jsonOrder>{};
  }
  // The listing's orders with their status names as the simulator prints them (the worker's
  // own reading keeps only what a name means to it).
  struct NamedStatus {
    std::string Id;
    std::string Status;
    std::string JobType;
    static const JsonRecord<NamedStatus>& jsonFields() {
      static const JsonRecord<NamedStatus> record{
          "NamedStatus",
          {field<&NamedStatus::Id>("id"), field<&NamedStatus::Status>("status"),
           field<&NamedStatus::JobType>("job_type")}};
      return record;
    }
  };
  std::vector<NamedStatus> statusNames() {
    const SimOutcome outcome =
        run({"query", "work", "orders", "--home", home(), "--node", "tcp://127.0.0.1:26660",
             "--chain-id", chainId_, "--output", "json"});
    struct Page {
      std::vector<NamedStatus> Orders;
      static const JsonRecord<Page>& jsonFields() {
        static const JsonRecord<Page> record{"Page", {field<&Page::Orders>("orders")}};
        return record;
      }
    } page;
    EXPECT_FALSE(jsonUnmarshal(outcome.out, page)) << outcome.out;
    return page.Orders;
  }
  std::string statusOf(const std::string& id) {
    for (const NamedStatus& order : statusNames()) {
      if (order.Id == id) return order.Status;
    }
    return "(not listed)";
  }
  std::string specOf(const std::string& id) {
    for (const jsonOrder& order : listing()) {
      if (order.Id == id) return order.SpecHash;
    }
    return "";
  }
  std::string digestFor(const std::string& id, const std::string& key = "validator") {
    return sha256HexBytes(specOf(id) + ":" + key);
  }

  ChainState state() const {
    ChainState loaded;
    const MaybeError error = loadChainState(home(), loaded);
    EXPECT_FALSE(error) << error->message;
    return loaded;
  }

  forgeloom::testing::TempDir temp_;
  std::int64_t now_ = kGenesis;
  std::string chainId_ = "velmoradev-1";  // what broadcast, queryTx and listing send
  std::vector<std::int64_t> slept_;
  SimEnvironment env_;
};

}  // namespace forgeloom::sim::testing
