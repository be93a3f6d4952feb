// Transactions: account sequences per block, refusals with a code and a log, energy records
// once per order, and the key lookup.
#include "sim_fixture.h"

namespace forgeloom::sim::testing {
namespace {

class Transactions : public SimTest {
 protected:
  void SetUp() override {
    init({"--initial-orders", "4", "--zk-share", "1", "--rival-share", "0", "--key", "validator",
          "--key", "alice"});
  }
  std::string addressOf(const std::string& key) {
    const SimOutcome shown =
        run({"keys", "show", key, "--address", "--keyring-backend", "test", "--home", home()});
    EXPECT_EQ(shown.exitStatus, 0) << shown.err;
    return trimmed(shown.out);
  }
  static std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // Order 1 committed, submitted and verified by the key.
  void settle(const std::string& id, const std::string& key = "validator") {
    ASSERT_EQ(codeOf(commit(id, key)), 0);
    now_ += 100;
    ASSERT_EQ(codeOf(submit(id, digestFor(id, key), key)), 0);
    now_ += 400;
    ASSERT_EQ(statusOf(id), "ORDER_STATUS_VERIFIED");
  }
};

TEST_F(Transactions, ASecondTransactionInOneBlockIsRefusedWithCode32AndPassesInTheNext) {
  now_ += 10;  // inside block 1
  ASSERT_EQ(codeOf(commit("1")), 0);
  now_ += 89;  // still block 1
  const SimOutcome refused = submit("1", digestFor("1"));
  EXPECT_EQ(refused.exitStatus, 0);  // the refusal is in the reply, not the exit status
  EXPECT_EQ(codeOf(refused), 32);
  EXPECT_EQ(rawLogOf(refused),
            "account sequence mismatch, expected 1, got 0: incorrect account sequence");
  EXPECT_EQ(statusOf("1"), "ORDER_STATUS_COMMITTED");
  now_ += 1;  // block 2
  EXPECT_EQ(codeOf(submit("1", digestFor("1"))), 0);
  EXPECT_EQ(statusOf("1"), "ORDER_STATUS_SUBMITTED");
  now_ += 100;
  ASSERT_EQ(codeOf(commit("2")), 0);
  now_ += 10;
  EXPECT_EQ(rawLogOf(commit("3")),
            "account sequence mismatch, expected 3, got 2: incorrect account sequence");
}

TEST_F(Transactions, SequencesBelongToAccountsAndRefusedMessagesDoNotUseOne) {
  ASSERT_EQ(codeOf(commit("1")), 0);
  EXPECT_EQ(codeOf(commit("2", "alice")), 0);  // another key, same block
  now_ += 100;
  const SimOutcome notOpen = commit("1", "alice");
  EXPECT_EQ(codeOf(notOpen), 3);
  EXPECT_NE(rawLogOf(notOpen).find("order 1 is not open (ORDER_STATUS_COMMITTED)"),
            std::string::npos);
  EXPECT_EQ(codeOf(commit("3", "alice")), 0);  // same block: the refusal used no sequence
}

TEST_F(Transactions, MessagesOnOrdersInTheWrongStateAreRefusedWithACodeAndALog) {
  ASSERT_EQ(codeOf(commit("1")), 0);
  struct Case {
    const char* what;
    std::function<SimOutcome()> send;
    std::int64_t code;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"commit unknown", [&] { return commit("99"); }, 2, "order 99 not found"},
      {"submit open", [&] { return submit("2", digestFor("2")); }, 3, "is not committed"},
      {"submit other's", [&] { return submit("1", digestFor("1"), "alice"); }, 4,
       "committed to another provider"},
      {"record unsettled", [&] { return record("1", addressOf("validator")); }, 3,
       "is not settled"},
  };
  for (const Case& c : cases) {
    now_ += 100;
    const SimOutcome outcome = c.send();
    EXPECT_EQ(outcome.exitStatus, 0) << c.what;
    EXPECT_EQ(codeOf(outcome), c.code) << c.what;
    EXPECT_NE(rawLogOf(outcome).find(c.log), std::string::npos) << c.what << ": " << outcome.out;
  }
  EXPECT_EQ(statusOf("1"), "ORDER_STATUS_COMMITTED");
  EXPECT_EQ(statusOf("2"), "ORDER_STATUS_OPEN");
}

TEST_F(Transactions, EnergyIsRecordedOncePerSettledOrder) {
  settle("1");
  const std::string address = addressOf("validator");
  EXPECT_EQ(codeOf(record("1", address)), 0);
  ASSERT_EQ(state().Energy.count("1"), 1u);
  EXPECT_EQ(state().Energy.at("1").Worker, address);
  EXPECT_EQ(state().Energy.at("1").Wh, "12");

  now_ += 100;
  const SimOutcome again = record("1", address);
  EXPECT_NE(codeOf(again), 0);
  EXPECT_EQ(rawLogOf(again), "energy for order 1 already recorded");
  now_ += 100;
  const SimOutcome unknown = record("77", address);
  EXPECT_NE(codeOf(unknown), 0);
  EXPECT_EQ(rawLogOf(unknown), "order 77 not found");
}

TEST_F(Transactions, EnergyOfAnotherProvidersOrderOrForAnotherAddressIsRefused) {
  settle("1", "alice");
  const SimOutcome notMine = record("1", addressOf("validator"));
  EXPECT_EQ(codeOf(notMine), 4);
  now_ += 100;
  const SimOutcome wrongAddress = record("1", addressOf("validator"), "alice");
  EXPECT_EQ(codeOf(wrongAddress), 4);
  // Neither may read as "nothing left to record" to the worker.
  for (const SimOutcome& outcome : {notMine, wrongAddress}) {
    EXPECT_EQ(outcome.out.find("not found"), std::string::npos);
    EXPECT_EQ(outcome.out.find("already recorded"), std::string::npos);
  }
  EXPECT_EQ(state().Energy.count("1"), 0u);
}

TEST_F(Transactions, KeysShowPrintsTheAddressOfAKnownKeyOnly) {
  const std::string address = addressOf("alice");
  EXPECT_EQ(address.rfind("velmora1", 0), 0u);
  EXPECT_EQ(address.size(), 46u);
  EXPECT_NE(address, addressOf("validator"));

  const SimOutcome unknown =
      run({"keys", "show", "mallory", "--address", "--keyring-backend", "test", "--home", home()});
  EXPECT_EQ(unknown.exitStatus, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "Error: \"mallory\" is not a valid name or address: key not found\n");
}

}  // namespace
}  // namespace forgeloom::sim::testing
