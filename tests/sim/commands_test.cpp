// The command line: malformed runs are refused with a message and status 1 before they touch
// the chain; the status summary; setting up a home; fault injection.
#include <fstream>

#include "sim_fixture.h"

namespace forgeloom::sim::testing {
namespace {

// Adds nothing to the fixture but a suite name. The tests drive the simulator through the
// fixture's now_, a clock in milliseconds that they move by hand, and env_, and read its pauses
// from slept_.
class Commands : public SimTest {};

// The flags the worker appends to a transaction, with one of them replaced or dropped.
Words txWords(const std::string& home, const std::string& replace = "",
              const std::string& with = "") {
  // Tests edit this list by position, so the order matters: the subcommand is at 2, its two
  // arguments are at 3 and 4, and the flags start at 5.
  Words words{"tx",
              "work",
              "commit-work",
              "1",
              "100nulox",
              "--from",
              "validator",
              "--fees",
              "2000nulox",
              "--yes",
              "--keyring-backend",
              "test",
              "--home",
              home,
              "--node",
              "tcp://127.0.0.1:26660",
              "--chain-id",
              "velmoradev-1",
              "--output",
              "json",
              "--gas",
              "500000"};
  if (replace.empty()) return words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != replace) continue;
    // "(drop)" removes the flag together with its value, two words, except for --yes, which has no
    // value. Dropping two there would also take --keyring-backend and leave its "test" behind as a
    // stray argument.
    if (with == "(drop)") {
      const bool isSwitch = replace == "--yes";
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                  words.begin() + static_cast<std::ptrdiff_t>(i + (isSwitch ? 1 : 2)));
    } else {
      // Overwrites the word after the flag, so this branch is only for flags that take a value.
      words[i + 1] = with;
    }
    break;
  }
  // A flag that is not in the list leaves the words unchanged without any complaint.
  return words;
}

TEST_F(Commands, MalformedRunsAreRefusedBeforeTheyTouchTheChain) {
  init({"--initial-orders", "1"});
  // Without this, a mistake in the shared words could make every case below fail for a reason
  // other than its own.
  ASSERT_EQ(codeOf(run(txWords(home()))), 0) << "the unchanged words are accepted";
  // Read after the accepted commit, so that any increase by the end comes from a run that should
  // have been refused.
  const std::int64_t txCount = state().TxCount;
  now_ += 100;

  Words extraArg = txWords(home());
  // Position 5 is just before --from, which makes "surplus" a third argument after "1" and
  // "100nulox".
  extraArg.insert(extraArg.begin() + 5, "surplus");
  Words unknownFlag = txWords(home());
  unknownFlag.push_back("--frobnicate");
  // --gas is a flag the simulator knows, but only for transactions, so its error differs from the
  // one for --frobnicate.
  Words queryWithGas{"query",    "work", "orders", "--node", "n",      "--chain-id", "velmoradev-1",
                     "--output", "json", "--gas",  "1",      "--home", home()};
  // Refused only while env_ names no home either; the next test shows the same query succeeding
  // once it does.
  Words queryWithoutHome{"query",      "work",         "orders",   "--node", "n",
                         "--chain-id", "velmoradev-1", "--output", "json"};
  Words badId = txWords(home());
  badId[3] = "x7";
  Words submitBadDigest = txWords(home());
  submitBadDigest[2] = "submit-result";
  // The length is right at 64 characters, but the letters are upper case, and that is enough for a
  // refusal.
  submitBadDigest[4] = std::string(64, 'A');
  Words recordBadHours{"tx", "energy", "record", "1", "velmora1abc", "0", std::string(64, 'a')};
  const Words commitWords = txWords(home());
  // Borrows the flags of a good commit, so that the zero watt-hours are the only thing wrong with
  // this record.
  const Words tail(commitWords.begin() + 5, commitWords.end());
  recordBadHours.insert(recordBadHours.end(), tail.begin(), tail.end());

  // An empty --home and a missing one are told apart, and a missing one reads differently for a
  // transaction than for a query.
  const std::vector<std::pair<Words, std::string>> cases = {
      {txWords(home(), "--yes", "(drop)"), "--yes is missing"},
      {txWords(home(), "--keyring-backend", "os"), "--keyring-backend \"os\" is not simulated"},
      {txWords(home(), "--output", "text"), "--output \"text\" is not simulated"},
      {txWords(home(), "--gas", "auto"), "invalid gas \"auto\""},
      {txWords(home(), "--fees", "2000"), "invalid fees \"2000\""},
      {txWords(home(), "--home", ""), "--home is empty"},
      {txWords(home(), "--from", "(drop)"), "missing flag --from"},
      {txWords(home(), "--node", "(drop)"), "missing flag --node"},
      {txWords(home(), "--home", "(drop)"), "missing flag --home"},
      {txWords(home(), "--from", "mallory"), "key not found"},
      {badId, "invalid order id \"x7\""},
      {extraArg, "commit-work accepts 2 arg(s), received 3"},
      {unknownFlag, "unknown flag: \"--frobnicate\""},
      {queryWithGas, "unknown flag for this command: --gas"},
      {queryWithoutHome, "no home: pass --home or set VELMORAD_SIM_HOME"},
      {submitBadDigest, "invalid result digest"},
      {recordBadHours, "invalid watt-hours \"0\""},
      {{"tx", "bank", "send"}, "unknown transaction"},
      {{"status"}, "unknown command \"status\""},
  };
  for (const auto& [words, message] : cases) {
    const SimOutcome outcome = run(words);
    EXPECT_EQ(outcome.exitStatus, 1) << message;
    EXPECT_EQ(outcome.out, "") << message;
    // rfind with position 0 can match only at the start, so this requires the "Error: " prefix;
    // the next check finds the reason anywhere after it.
    EXPECT_EQ(outcome.err.rfind("Error: ", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find(message), std::string::npos) << outcome.err;
  }
  EXPECT_EQ(state().TxCount, txCount);
}

TEST_F(Commands, AQueryWithoutHomeUsesTheEnvironmentsHome) {
  init({"--initial-orders", "2"});
  env_.homeFromEnvironment = home();
  const SimOutcome outcome = run(
      {"query", "work", "orders", "--node", "n", "--chain-id", "velmoradev-1", "--output", "json"});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_EQ(parseOrders(outcome.out).listing->Orders.size(), 2u);
}

TEST_F(Commands, StatusCountsOrdersByStatusAndReadsTheWorkersStateFile) {
  // The summary is compared exactly, so no rival may take an order: only the commits made here can
  // move one out of open.
  init({"--initial-orders", "3", "--zk-share", "1", "--rival-share", "0"});
  ASSERT_EQ(codeOf(commit("1")), 0);
  now_ += 100;
  ASSERT_EQ(codeOf(commit("2")), 0);
  now_ += 100;
  ASSERT_EQ(codeOf(submit("2", digestFor("2"))), 0);
  // Four blocks of 100 ms take the height from 6 to 10.
  now_ += 400;  // order 2 submitted in block 6, verified since; block 10
  const std::string workerState = (temp_.path() / "worker.json").string();
  {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the status run reads it. Its pending object has one entry, which the summary counts
    // as "pending 1".
    std::ofstream(workerState)
        << R"({"pending": {"2": {"order_id": 2}}, "recorded": 4, "failed": 1})";
  }
  const SimOutcome shown = run({"sim", "status", "--home", home(), "--worker-state", workerState});
  ASSERT_EQ(shown.exitStatus, 0) << shown.err;
  // Order 1 is committed, order 2 verified and order 3 still open, which adds up to the 3 orders.
  EXPECT_EQ(shown.out,
            "height 10\n"
            "orders 3: open 1, committed 1, submitted 0, verified 1, paid 0, rejected 0\n"
            "energy records 0\n"
            "worker: pending 1, recorded 4, failed 1\n");

  // A damaged state file is reported on standard output, in place of the worker's counters.
  std::ofstream(workerState, std::ios::trunc) << R"({"pending": {)";
  EXPECT_NE(run({"sim", "status", "--home", home(), "--worker-state", workerState})
                .out.find("worker: energy state file is not valid JSON"),
            std::string::npos);
}

TEST_F(Commands, InitRefusesAHomeWithAChainUnlessForcedAndRefusesBadSettings) {
  init({"--initial-orders", "2"});
  const SimOutcome again = run({"sim", "init", "--home", home()});
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_NE(again.err.find("already holds a chain"), std::string::npos);
  EXPECT_EQ(state().Orders.size(), 2u);
  // With --force the old chain is replaced, not extended: asking for 0 orders leaves none of the
  // earlier 2.
  EXPECT_EQ(run({"sim", "init", "--home", home(), "--force", "--initial-orders", "0"}).exitStatus,
            0);
  EXPECT_TRUE(state().Orders.empty());

  forgeloom::testing::TempDir fresh;
  const std::string freshHome = (fresh.path() / "new").string();
  // In turn: a zero block time, a duration without a unit, a fault without a rate, a fault for an
  // unknown kind of run, a rate above 1, and a negative limit.
  for (const Words& flags : std::vector<Words>{{"--block-time", "0"},
                                               {"--verify-after", "3"},
                                               {"--fail", "commit"},
                                               {"--fail", "mine=0.1"},
                                               {"--slow", "query=1.5"},
                                               {"--max-open", "-1"}}) {
    Words words{"sim", "init", "--home", freshHome};
    words.insert(words.end(), flags.begin(), flags.end());
    EXPECT_EQ(run(words).exitStatus, 1) << flags[0] << " " << flags[1];
  }
  // Also shows that none of the refused inits left a chain behind in this folder; the error names
  // the command that would create one.
  const SimOutcome uninitialised = run({"sim", "status", "--home", freshHome});
  EXPECT_EQ(uninitialised.exitStatus, 1);
  EXPECT_NE(uninitialised.err.find("velmorad sim init --home " + freshHome), std::string::npos);
}

TEST_F(Commands, AFailedRunChangesNothingOnTheChain) {
  // A rate of 1 makes every commit fail, so the outcome does not depend on chance.
  init({"--initial-orders", "1", "--zk-share", "1", "--rival-share", "0", "--fail", "commit=1"});
  const SimOutcome failed = commit("1");
  EXPECT_EQ(failed.exitStatus, 1);
  EXPECT_NE(failed.err.find("simulated fault: commit failed"), std::string::npos);
  EXPECT_EQ(statusOf("1"), "ORDER_STATUS_OPEN");
  EXPECT_EQ(state().TxCount, 0);
}

TEST_F(Commands, ASlowRunAnswersLateAndActsAtTheLaterTime) {
  init({"--initial-orders", "1", "--zk-share", "1", "--rival-share", "0", "--slow", "submit=1",
        "--slow-time", "250ms"});
  ASSERT_EQ(codeOf(broadcast({"work", "commit-work", "1", "100nulox"})), 0);
  // Sent inside the commit's block, but it reaches the chain 250 ms later (block 3), after the
  // commit's block, and runs in block 4.
  const SimOutcome late = broadcast({"work", "submit-result", "1", digestFor("1")});
  // Exactly one pause: the submit was slowed, and the commit before it was not.
  EXPECT_EQ(slept_, std::vector<std::int64_t>{250});
  EXPECT_EQ(codeOf(late), 0) << late.out;
  // Set outright rather than advanced, to land on block 4: with 100 ms blocks, block 1 is at
  // kGenesis and block 4 at kGenesis + 300.
  now_ = kGenesis + 300;
  EXPECT_EQ(codeOf(queryTx(hashOf(late))), 0);
  // The order carries the time of the block that ran the submit, not the 250 ms at which it
  // arrived.
  EXPECT_EQ(state().Orders[0].SubmittedAt, kGenesis + 300);
}

TEST_F(Commands, FaultRatesHitAboutTheirShareOfRuns) {
  init({"--initial-orders", "1", "--fail", "query=0.25"});
  int failed = 0;
  for (int i = 0; i < 400; ++i) {
    const SimOutcome outcome = run({"query", "work", "orders", "--home", home(), "--node", "n",
                                    "--chain-id", "velmoradev-1", "--output", "json"});
    if (outcome.exitStatus != 0) ++failed;
  }
  // A quarter of 400 runs is 100, with a standard deviation of about 8.7. The bounds lie 40 away
  // on both sides, more than four deviations, so chance alone should hardly ever break them.
  EXPECT_GT(failed, 60);
  EXPECT_LT(failed, 140);
  // Other kinds keep their own rates.
  EXPECT_EQ(codeOf(commit("1")), 0);
}

}  // namespace
}  // namespace forgeloom::sim::testing
