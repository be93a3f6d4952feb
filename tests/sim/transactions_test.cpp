// Transactions: admitted at a broadcast, run in the next block and looked up there, account
// sequences per block, failures in the block with a code and a log, energy records once per
// order, and the key lookup.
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

TEST_F(Transactions, ABroadcastIsAdmittedAtHeightZeroAndItsMessageRunsInTheNextBlock) {
  now_ += 10;  // inside block 1
  const SimOutcome sent = broadcast({"work", "commit-work", "1", "100nulox"});
  ASSERT_EQ(sent.exitStatus, 0) << sent.err;
  EXPECT_EQ(codeOf(sent), 0);
  EXPECT_NE(sent.out.find(R"("height":"0")"), std::string::npos) << sent.out;
  const std::string hash = hashOf(sent);
  ASSERT_EQ(hash.size(), 64u) << sent.out;

  const SimOutcome waiting = queryTx(hash);
  EXPECT_EQ(waiting.exitStatus, 1);
  EXPECT_EQ(waiting.out, "");
  EXPECT_EQ(waiting.err, "Error: tx (" + hash + ") not found\n");
  EXPECT_EQ(statusOf("1"), "ORDER_STATUS_OPEN");

  now_ = kGenesis + 100;  // block 2
  const SimOutcome included = queryTx(hash);
  ASSERT_EQ(included.exitStatus, 0) << included.err;
  const std::optional<txResultReply> reply = decodeTxResult(included.out);
  ASSERT_TRUE(reply) << included.out;
  EXPECT_EQ(reply->Height, "2");
  EXPECT_EQ(reply->TxHash, hash);
  EXPECT_EQ(reply->Code, 0);
  EXPECT_EQ(statusOf("1"), "ORDER_STATUS_COMMITTED");
  EXPECT_EQ(state().Orders[0].CommittedAt, kGenesis + 100);
  // The hash is looked up in any letter case; an unknown one is not found.
  std::string lower = hash;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  EXPECT_EQ(queryTx(lower).exitStatus, 0);
  EXPECT_EQ(queryTx(std::string(64, 'F')).exitStatus, 1);
}

TEST_F(Transactions, ASecondTransactionInOneBlockIsRefusedWithCode32AndPassesInTheNext) {
  now_ += 10;  // inside block 1
  ASSERT_EQ(codeOf(broadcast({"work", "commit-work", "1", "100nulox"})), 0);
  now_ += 89;  // still block 1
  const SimOutcome refused = broadcast({"work", "submit-result", "1", digestFor("1")});
  EXPECT_EQ(refused.exitStatus, 0);  // the refusal is in the reply, not the exit status
  EXPECT_EQ(codeOf(refused), 32);
  EXPECT_EQ(rawLogOf(refused),
            "account sequence mismatch, expected 1, got 0: incorrect account sequence");
  now_ += 1;  // block 2, which holds the commit and never the refused submit
  EXPECT_EQ(statusOf("1"), "ORDER_STATUS_COMMITTED");
  EXPECT_EQ(queryTx(hashOf(refused)).exitStatus, 1);
  EXPECT_EQ(codeOf(submit("1", digestFor("1"))), 0);
  EXPECT_EQ(statusOf("1"), "ORDER_STATUS_SUBMITTED");
  ASSERT_EQ(codeOf(broadcast({"work", "commit-work", "2", "100nulox"})), 0);
  now_ += 10;
  EXPECT_EQ(rawLogOf(broadcast({"work", "commit-work", "3", "100nulox"})),
            "account sequence mismatch, expected 3, got 2: incorrect account sequence");
}

TEST_F(Transactions, ATransactionSignedForAnotherChainIsRefusedWithCode4WhileQueriesAnswerAnyId) {
  now_ += 10;  // inside block 1
  chainId_ = "other-1";
  const struct { std::string key, accountNumber; } signers[] = {{"alice", "0"}, {"validator", "1"}};
  std::vector<std::string> refusedHashes;
  for (const auto& signer : signers) {
    const SimOutcome refused = broadcast({"work", "commit-work", "1", "100nulox"}, signer.key);
    EXPECT_EQ(refused.exitStatus, 0) << refused.err;  // the refusal is in the reply
    EXPECT_NE(refused.out.find(R"("codespace":"sdk","code":4,)"), std::string::npos) << refused.out;
    EXPECT_EQ(rawLogOf(refused), "signature verification failed; please verify account number (" +
                                     signer.accountNumber +
                                     ") and chain-id (velmoradev-1): (unable to verify single "
                                     "signer signature): unauthorized");
    refusedHashes.push_back(hashOf(refused));
  }
  EXPECT_EQ(statusOf("1"), "ORDER_STATUS_OPEN");  // a listing for another chain id is answered

  // The refusal used no sequence: signed for the node's chain, the key passes in the same block.
  chainId_ = "velmoradev-1";
  const SimOutcome admitted = broadcast({"work", "commit-work", "1", "100nulox"});
  EXPECT_EQ(codeOf(admitted), 0) << admitted.out;
  EXPECT_NE(hashOf(admitted), refusedHashes[1]);
  // The sequence is checked before the signature.
  chainId_ = "other-1";
  EXPECT_EQ(codeOf(broadcast({"work", "commit-work", "2", "100nulox"})), 32);

  now_ = nextBlockTime();
  EXPECT_EQ(codeOf(queryTx(hashOf(admitted))), 0);
  for (const std::string& hash : refusedHashes) EXPECT_EQ(queryTx(hash).exitStatus, 1) << hash;
  EXPECT_EQ(state().Orders[0].Worker, addressOf("validator"));
}

TEST_F(Transactions, OfTwoCommitsToOneOrderInOneBlockTheSecondFailsInTheBlock) {
  const SimOutcome first = broadcast({"work", "commit-work", "1", "100nulox"}, "alice");
  const SimOutcome second = broadcast({"work", "commit-work", "1", "100nulox"});
  // Both pass the admission check: it knows nothing of the order.
  ASSERT_EQ(codeOf(first), 0);
  ASSERT_EQ(codeOf(second), 0);
  now_ = nextBlockTime();
  EXPECT_EQ(codeOf(queryTx(hashOf(first))), 0);
  const SimOutcome lost = queryTx(hashOf(second));
  EXPECT_EQ(codeOf(lost), 3);
  EXPECT_EQ(rawLogOf(lost), "order 1 is not open (ORDER_STATUS_COMMITTED): invalid order status");
  EXPECT_EQ(state().Orders[0].Worker, addressOf("alice"));
  // The loser's submit passes admission too, and fails in its block.
  const SimOutcome notMine = submit("1", digestFor("1"));
  EXPECT_EQ(codeOf(notMine), 4);
  EXPECT_EQ(rawLogOf(notMine), "order 1 is committed to another provider: unauthorized");
  EXPECT_EQ(statusOf("1"), "ORDER_STATUS_COMMITTED");
}

TEST_F(Transactions, SequencesBelongToAccountsAndMessagesFailedInABlockStillUseOne) {
  ASSERT_EQ(codeOf(broadcast({"work", "commit-work", "1", "100nulox"})), 0);
  // Another key, same block.
  EXPECT_EQ(codeOf(broadcast({"work", "commit-work", "2", "100nulox"}, "alice")), 0);
  now_ = nextBlockTime();
  const SimOutcome notOpen = commit("1", "alice");
  EXPECT_EQ(codeOf(notOpen), 3);
  EXPECT_NE(rawLogOf(notOpen).find("order 1 is not open (ORDER_STATUS_COMMITTED)"),
            std::string::npos);
  // Failed in its block, but admitted: the next one of the key waits for the next block.
  EXPECT_EQ(codeOf(broadcast({"work", "commit-work", "3", "100nulox"}, "alice")), 0);
  EXPECT_EQ(codeOf(broadcast({"work", "commit-work", "4", "100nulox"}, "alice")), 32);
}

TEST_F(Transactions, MessagesOnOrdersInTheWrongStateFailInTheirBlockWithACodeAndALog) {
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
