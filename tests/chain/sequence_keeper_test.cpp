// The worker key's sequences kept in memory, and the transactions signed with them.
#include "chain/sequence_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "chain/sequenced_tx.h"
#include "support/fake_runner.h"

namespace forgeloom {
namespace {

using testing::FakeRunner;
using testing::Words;

// A keeper over an account read that answers `account` and counts its reads.
struct Kept {
  explicit Kept(AccountSequence first) : account(first) {}
  // The read looks this up each time it runs, so a test that assigns it after construction changes
  // what the next read answers, not what the keeper already holds.
  AccountSequence account;
  // Atomic because the keeper may run the read from whichever thread calls take().
  std::atomic<int> reads{0};
  // The lambda holds this object's address, so a Kept has to stay where it was built for as long
  // as its keeper is used.
  SequenceKeeper keeper{[this]() -> std::variant<AccountSequence, Error> {
    ++reads;
    return account;
  }};

  // std::get throws if the keeper hands back an Error; the read above never returns one.
  std::uint64_t take() { return std::get<AccountSequence>(keeper.take()).sequence; }
};

TEST(ConcurrentSequenceKeeper, ThreadsNeverGetTheSameSequenceAndTheAccountIsReadOnce) {
  Kept kept({4, 100});
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  // Sized before the threads start, so each thread appends only to its own inner vector and no
  // lock is needed.
  std::vector<std::vector<std::uint64_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) taken[t].push_back(kept.take());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::uint64_t> all;
  for (const auto& mine : taken) all.insert(mine.begin(), mine.end());
  // The set drops duplicates, so 8 * 200 = 1600 distinct values mean no repeat. With the smallest
  // at 100 and the largest at 1699 there is no gap either.
  ASSERT_EQ(all.size(), std::size_t{kThreads * kEach}) << "a sequence was handed out twice";
  EXPECT_EQ(*all.begin(), 100u);
  EXPECT_EQ(*all.rbegin(), 100u + kThreads * kEach - 1);
  EXPECT_EQ(kept.reads, 1);
}

// What the keeper hands out after the chain refused the transaction signed with 11 (the last one
// it gave), and whether it read the account again for it (the account says 20 by then).
TEST(SequenceKeeper, EachSignOfAGapSetsTheNextSequence) {
  struct Case {
    const char* sign;
    TxCode code;
    const char* rawLog;
    std::uint64_t next;
    // Counts from the start of the case, so it includes the read behind the first take: 1 means
    // the refusal caused no new read, 2 means it did.
    int reads;
  };
  // The second case names 9, below the refused 11, so a named sequence is taken up even when it
  // moves the keeper backwards. In the last two cases 11 itself is handed out again.
  const Case cases[] = {
      {"a mismatch naming the sequence expected",
       {"sdk", 32},
       "account sequence mismatch, expected 17, got 11: incorrect account sequence",
       17,
       1},
      {"a mismatch without a codespace",
       {"", 32},
       "account sequence mismatch, expected 9, got 11",
       9,
       1},
      {"a mismatch naming none", {"sdk", 32}, "incorrect account sequence", 20, 2},
      {"a signature not verified", {"sdk", 4}, "signature verification failed", 20, 2},
      {"a fee too small: the sequence was not used", {"sdk", 13}, "insufficient fee", 11, 1},
      {"a module's own code 32 is no mismatch", {"work", 32}, "expected 3", 11, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sign);
    Kept kept({4, 10});
    EXPECT_EQ(kept.take(), 10u);
    EXPECT_EQ(kept.take(), 11u);
    // 20 differs from every other number in play, so a next sequence of 20 can only come from a
    // second read.
    kept.account = {4, 20};
    kept.keeper.refused({4, 11}, c.code, c.rawLog);
    EXPECT_EQ(kept.take(), c.next);
    EXPECT_EQ(kept.reads, c.reads);
  }
}

TEST(SequenceKeeper, ForgettingReadsAgainAndAFailedReadIsTriedAgainNextTime) {
  bool down = true;
  int reads = 0;
  SequenceKeeper keeper([&]() -> std::variant<AccountSequence, Error> {
    ++reads;
    if (down) return makeError("account: connection refused");
    return AccountSequence{4, 30};
  });
  ASSERT_TRUE(std::holds_alternative<Error>(keeper.take()));
  down = false;
  EXPECT_EQ(std::get<AccountSequence>(keeper.take()).sequence, 30u);
  EXPECT_EQ(std::get<AccountSequence>(keeper.take()).sequence, 31u);
  // 31 came from memory; after this the next take has to read, and the read still answers 30.
  keeper.forget();
  EXPECT_EQ(std::get<AccountSequence>(keeper.take()).sequence, 30u);
  // The failed read, the one that gave 30, and the one after forget().
  EXPECT_EQ(reads, 3);
}

TEST(AccountSequence, TheAccountIsReadFromTheChainsReply) {
  // Numbers arrive as JSON strings. A missing sequence counts as 0, while a missing account
  // number, a sign or trailing characters make the whole reply unreadable.
  const std::pair<const char*, std::optional<AccountSequence>> cases[] = {
      {R"({"account":{"@type":"/cosmos.auth.v1beta1.BaseAccount","address":"velmora1x","pub_key":null,"account_number":"2","sequence":"0"}})",
       AccountSequence{2, 0}},
      {R"({"account":{"account_number":"1","sequence":"3"}})"
       "\n",
       AccountSequence{1, 3}},
      {R"({"account":{"account_number":"7"}})", AccountSequence{7, 0}},
      {R"({"account":{}})", std::nullopt},
      {R"({"account":{"account_number":"-1","sequence":"3"}})", std::nullopt},
      {R"({"account":{"account_number":"1","sequence":"3x"}})", std::nullopt},
      {"Error: rpc error: code = NotFound", std::nullopt},
  };
  for (const auto& [reply, account] : cases) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(decodeAccount(reply), account);
  }
  // The number ends at the comma, and the later "got 9" is not mistaken for it.
  EXPECT_EQ(expectedSequence("account sequence mismatch, expected 12, got 9: incorrect"), 12u);
  EXPECT_EQ(expectedSequence("incorrect account sequence"), std::nullopt);
}

RunOutput admitted() {
  return testing::succeeded(R"({"txhash":"AB","code":0})");
}
RunOutput mismatch(int expected) {
  const std::string log = "account sequence mismatch, expected " + std::to_string(expected) +
                          ", got 0: incorrect account sequence";
  // The log goes into the JSON unescaped, so it must hold no quotes or backslashes. The error and
  // the code are filled in as the real runner does for a refused transaction.
  return {R"({"codespace":"sdk","code":32,"raw_log":")" + log + "\"}",
          makeError("tx rejected at CheckTx: code 32: " + log), TxCode{"sdk", 32}};
}

TEST(SequencedTx, TransactionsCarryTheKeptSequenceAndAMismatchGoesOutAgainAtOnce) {
  FakeRunner chain;
  int expected = 8;  // the node's next sequence; the account read says 6
  chain.reply = [&](const Words& words) {
    if (words[0] != "tx") return testing::succeeded("{}");
    // The sequence is the last word because signedOffline() appends it after everything else.
    const std::uint64_t given = std::stoull(words.back());
    if (given != static_cast<std::uint64_t>(expected)) return mismatch(expected);
    ++expected;
    return admitted();
  };
  auto keeper = std::make_shared<SequenceKeeper>([]() -> std::variant<AccountSequence, Error> {
    return AccountSequence{3, 6};
  });
  const runnerFunc run = newSequencedTxRunner(chain.runner(), keeper);

  EXPECT_FALSE(run(ChainCommand::commitWork("1", "5nulox", "k", "2nulox")).error);
  EXPECT_FALSE(run(ChainCommand::submitResult("1", "ab", "k", "2nulox")).error);
  EXPECT_FALSE(run(ChainCommand::listOrders()).error);
  const std::vector<Words> calls = chain.calls();
  // The first commit goes out with 6, is refused, and goes out again with 8; the submit takes 9
  // and the listing passes through unsigned: four runs. An assertion, since the lines below index
  // into the list.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0],
            (Words{"tx", "work", "commit-work", "1", "5nulox", "--from", "k", "--fees", "2nulox",
                   "--yes", "--offline", "--account-number", "3", "--sequence", "6"}));
  EXPECT_EQ(calls[1].back(), "8");  // refused once, then the sequence the node named
  EXPECT_EQ(calls[2],
            (Words{"tx", "work", "submit-result", "1", "ab", "--from", "k", "--fees", "2nulox",
                   "--yes", "--offline", "--account-number", "3", "--sequence", "9"}));
  EXPECT_EQ(calls[3], (Words{"query", "work", "orders"}));
}

// A node whose sequence keeps moving (another client of the key) is not chased for ever.
TEST(SequencedTx, ANodeThatKeepsMovingIsGivenUpAfterAFewAttempts) {
  FakeRunner chain;
  int expected = 50;
  // The expected number rises before each answer, so the refusals name 52, 54 and 56, and a retry
  // with the number just named is already stale.
  chain.reply = [&](const Words&) { return mismatch(expected += 2); };
  auto keeper = std::make_shared<SequenceKeeper>([]() -> std::variant<AccountSequence, Error> {
    return AccountSequence{3, 6};
  });
  const RunOutput result = newSequencedTxRunner(
      chain.runner(), keeper)(ChainCommand::commitWork("1", "5nulox", "k", "2nulox"));
  ASSERT_TRUE(result.rejectedCode);
  EXPECT_EQ(*result.rejectedCode, (TxCode{"sdk", 32}));
  // The first send and two retries; the last refusal is then handed back to the caller.
  EXPECT_EQ(chain.calls().size(), 3u);
}

}  // namespace
}  // namespace forgeloom
