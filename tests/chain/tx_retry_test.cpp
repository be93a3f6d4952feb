/*
 * Drives the retry runner without real time or a real chain. The fixture wraps a scripted inner
 * runner: a run takes the next scripted result and moves the fake clock, and a pause moves it too,
 * so attempt counts and the time window can be checked exactly. Tests fill script and set the
 * knobs first, then call retrying() and look at calls, pauses and the result.
 */
#include "chain/tx_retry.h"
#include "support/fake_runner.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace forgeloom {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

// The code goes both into the message and into the TxCode. The message leaves out the codespace,
// so two rejections with the same text can still differ in rejectedCode.
RunOutput rejected(std::int64_t code, const std::string& log, std::string codespace = "sdk") {
  return {"{}", makeError("tx rejected at CheckTx: code " + std::to_string(code) + ": " + log),
          TxCode{std::move(codespace), code}};
}
const TxCode kMismatch{"sdk", 32};
RunOutput accepted() {
  return {"{\"code\":0}", std::nullopt, std::nullopt};
}

// A scripted inner runner, a sleeper and a clock, all fake: each inner run takes runTime
// and each pause its requested length on the fake clock.
class TxRetryTest : public ::testing::Test {
 protected:
  // The script must hold at least one entry before the runner is called, since back() on an empty
  // deque is undefined. The lambdas capture this, so the runner must not outlive the fixture.
  runnerFunc retrying(TxRetryOptions options = {}) {
    options.now = [this] { return clock; };
    const runnerFunc inner = testing::byWords([this](const Words& words) {
      calls.push_back(words);
      clock += runTime;
      RunOutput next = script.size() > 1 ? script.front() : script.back();
      if (script.size() > 1) script.pop_front();
      return next;
    });
    const InterruptibleSleep sleep = [this](std::chrono::milliseconds pause) {
      pauses.push_back(pause);
      clock += pause;
      // False reports a stop. With stopAtPause at 1, the first pause makes the size 1, and 1 < 1
      // is false, so the retry ends there.
      return !stopAtPause || pauses.size() < *stopAtPause;
    };
    return newTxRetryRunner(inner, sleep, options);
  }

  std::deque<RunOutput> script;  // the last entry repeats
  std::vector<Words> calls;
  std::vector<std::chrono::milliseconds> pauses;
  std::chrono::steady_clock::time_point clock{};
  std::chrono::milliseconds runTime{200};
  std::optional<std::size_t> stopAtPause;
};

const ChainCommand kSubmit = ChainCommand::submitResult("7", "abc", "k", "1nulox");

TEST_F(TxRetryTest, SequenceMismatchIsRunAgainWithTheSameWords) {
  script = {rejected(32, "account sequence mismatch, expected 8, got 7"), accepted()};
  const RunOutput result = retrying()(kSubmit);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.output, "{\"code\":0}");
  EXPECT_EQ(calls, (std::vector<Words>{kSubmit.words(), kSubmit.words()}));
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1000ms}));
}

TEST_F(TxRetryTest, PersistentMismatchEndsAfterTheAttemptBoundWithTheLastResult) {
  for (int attempt = 1; attempt <= 20; ++attempt) {
    script.push_back(rejected(32, "attempt " + std::to_string(attempt)));
  }
  TxRetryOptions options;
  // Four runs need three pauses and end at 4 × 0.2 s + 3 × 1 s = 3.8 s, well before the window
  // matters, so the attempt bound is what stops them. The numbered logs show that the last result
  // comes back, not the first.
  options.maxAttempts = 4;
  const RunOutput result = retrying(options)(kSubmit);
  EXPECT_EQ(calls.size(), 4u);
  EXPECT_EQ(pauses.size(), 3u);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message, "tx rejected at CheckTx: code 32: attempt 4");
  EXPECT_EQ(result.rejectedCode, kMismatch);
}

TEST_F(TxRetryTest, NoAttemptStartsBeyondTheWindow) {
  script = {rejected(32, "mismatch")};
  runTime = 3s;  // with 1 s pauses, attempts start at 0, 4, 8 and 12 s; one at 16 s would not fit
  // The fourth run ends at 15 s on the fake clock, and one more pause would put the next start at
  // 16 s.
  const RunOutput result = retrying()(kSubmit);
  EXPECT_EQ(calls.size(), 4u);
  EXPECT_EQ(result.rejectedCode, kMismatch);
}

TEST_F(TxRetryTest, StopDuringThePauseReturnsTheLastResultAtOnce) {
  // The acceptance would be returned if a second run took place, so getting the mismatch back
  // proves that none did.
  script = {rejected(32, "mismatch"), accepted()};
  stopAtPause = 1;
  const RunOutput result = retrying()(kSubmit);
  EXPECT_EQ(calls.size(), 1u);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.rejectedCode, kMismatch);
}

TEST_F(TxRetryTest, EverythingElsePassesThroughUntouched) {
  struct Case {
    const char* name;
    ChainCommand command;
    RunOutput output;
  };
  // A retry needs both the right code and the right command: the listing and the key lookup get
  // the very mismatch that would repeat a submit, yet run once.
  const Case cases[] = {
      {"other code", kSubmit, rejected(5, "insufficient funds")},
      {"another module's code 32", kSubmit, rejected(32, "order 7 is not open", "work")},
      {"code 32 in a codespace that only looks like the framework's", kSubmit,
       rejected(32, "mismatch", "SDK")},
      {"exit status", kSubmit, RunOutput{"out", makeError("exit status 1"), std::nullopt}},
      {"success", kSubmit, accepted()},
      {"a listing", ChainCommand::listOrders(), rejected(32, "mismatch")},
      {"a key lookup", ChainCommand::showKey("k"), rejected(32, "mismatch")},
  };
  for (const Case& c : cases) {
    // One fixture serves all the cases, so the records of the previous case must go before the
    // counts are checked.
    calls.clear();
    pauses.clear();
    script = {c.output};
    const RunOutput result = retrying()(c.command);
    EXPECT_EQ(calls.size(), 1u) << c.name;
    EXPECT_TRUE(pauses.empty()) << c.name;
    EXPECT_EQ(result.output, c.output.output) << c.name;
    EXPECT_EQ(result.rejectedCode, c.output.rejectedCode) << c.name;
    ASSERT_EQ(result.error.has_value(), c.output.error.has_value()) << c.name;
    if (result.error) {
      EXPECT_EQ(result.error->message, c.output.error->message) << c.name;
    }
  }
}

}  // namespace
}  // namespace forgeloom
