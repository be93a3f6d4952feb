#pragma once
// Runs the simulator in process on a temporary home with a clock the test moves by hand, and
// reads its outputs with the worker's own decoders.

#include <gtest/gtest.h>

#include <cstdint>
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

  // A transaction with the flags the worker's runner appends.
  SimOutcome tx(Words words, const std::string& key = "validator") {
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
                      "velmoradev-1",
                      "--output",
                      "json",
                      "--gas",
                      "500000"};
    words.insert(words.begin(), "tx");
    words.insert(words.end(), flags.begin(), flags.end());
    return run(words);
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
             "--chain-id", "velmoradev-1", "--output", "json"});
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
    const ParsedOrders parsed = parseOrders(outcome.out);
    EXPECT_TRUE(parsed.listing) << outcome.out;
    return parsed.listing ? parsed.listing->Orders : std::vector<jsonOrder>{};
  }
  std::string statusOf(const std::string& id) {
    for (const jsonOrder& order : listing()) {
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
  std::vector<std::int64_t> slept_;
  SimEnvironment env_;
};

}  // namespace forgeloom::sim::testing
