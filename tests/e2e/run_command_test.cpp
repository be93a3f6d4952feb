// The real binary: command word, flags, and the passes of `forgeloom run` against the
// scripted chain program.
#include "e2e/harness.h"

namespace forgeloom::e2e {
namespace {

const Words kTxFlags = {"--keyring-backend", "test", "--home",   "H",    "--node", "N",
                        "--chain-id",        "I",    "--output", "json", "--gas",  "500000"};
const Words kQuery = {"query",      "work", "orders",   "--node", "N",
                      "--chain-id", "I",    "--output", "json"};

Words txCall(Words words) {
  words.insert(words.end(), kTxFlags.begin(), kTxFlags.end());
  return words;
}

std::string order(const std::string& id, const std::string& status, const std::string& job,
                  const std::string& specHash = "ab") {
  return R"({"id":")" + id + R"(","status":")" + status + R"(","job_type":")" + job +
         R"(","spec_hash":")" + specHash + R"(","bounty_amount":"5","bounty_denom":"nulox"})";
}

// SHA-256 of the bytes "ab:w".
const std::string kDigestAbW = "08140b5b1a4c61de6034fade3109ed786437cc6f2a15b28ed1419b2139ae06a7";

class RunCommand : public ChainTest {};

TEST_F(RunCommand, WorksEveryOpenZkOrderOfAPass) {
  respond("query-work-orders", R"({"orders":[)" + order("7", "ORDER_STATUS_OPEN", "JOB_ZK_PROOF") +
                                   "," + order("8", "OPEN", "JOB_INFERENCE") + "," +
                                   order("9", "open", "ZK_PROOF") + "," +
                                   order("10", "ORDER_STATUS_OPEN ", "ZK_PROOF") + "," +
                                   order("11", "OPEN", "ZK_PROOF", "cd") + "]}");
  respond("tx-work-commit-work-11", R"({"code":5,"raw_log":"full"})");
  withoutTxHashes();  // a chain that gives nothing to confirm: the runs are the cycle's alone

  auto worker = start({"run", "-home", "H", "-node", "N", "-chain-id", "I", "-worker", "w", "-poll",
                       "1h", "-energy=false", "-cap", "gpu"});
  ASSERT_TRUE(worker->waitForOutContaining("commit failed"));
  const Finished result = worker->stop();

  const std::vector<Words> seen = calls();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], kQuery);
  EXPECT_EQ(seen[1], txCall({"tx", "work", "commit-work", "7", "100000000000000000000nulox",
                             "--from", "w", "--fees", "2000nulox", "--yes"}));
  EXPECT_EQ(seen[2], txCall({"tx", "work", "submit-result", "7", kDigestAbW, "--from", "w",
                             "--fees", "2000nulox", "--yes"}));
  EXPECT_EQ(seen[3], txCall({"tx", "work", "commit-work", "11", "100000000000000000000nulox",
                             "--from", "w", "--fees", "2000nulox", "--yes"}));
  EXPECT_EQ(result.out,
            "forgeloom worker: key=w cap=gpu poll=1h0m0s\n"
            "\u2192 committing to order 7 (bounty 5nulox)\n"
            "\u2713 submitted result 08140b5b\u2026 for order 7\n"
            "\u2192 committing to order 11 (bounty 5nulox)\n"
            "commit failed: tx rejected at CheckTx: code 5: full\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(RunCommand, DigestIsSha256OfSpecHashAndKeyName) {
  respond("query-work-orders", "[" + order("3", "OPEN", "ZK_PROOF", "ab") + "]");
  auto worker = start({"run", "-poll", "1h", "-energy=false"});
  ASSERT_TRUE(worker->waitForOutContaining("for order 3"));
  worker->stop();
  const std::vector<Words> seen = callsButTxQueries();
  ASSERT_EQ(seen.size(), 3u);
  // SHA-256 of the 12 bytes "ab:validator".
  EXPECT_EQ(seen[2][4], "17134b9daccb35b4c85df2944d9678eef4296e33b2079c7c0ac08c5dadc9df8f");
}

TEST_F(RunCommand, ExtraWordEndsTheFlags) {
  respond("query-work-orders", R"({"orders":[]})");
  auto worker = start({"run", "extra", "-poll", "5s"});
  ASSERT_TRUE(worker->waitForOutContaining("\n"));
  const Finished result = worker->stop();
  EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1),
            "forgeloom worker: key=validator cap=cpu poll=10s\n");
}

TEST_F(RunCommand, PollAndParseErrorsCostOnePassEach) {
  // First pass: the listing run fails; second: garbage; third: a good empty listing.
  respond("query-work-orders.1", "ignored", 3);
  std::string garbage;
  for (int i = 0; i < 400; ++i) garbage += "\u00e9";  // 2 bytes, 1 character each
  respond("query-work-orders.2", garbage);
  respond("query-work-orders", "null");
  auto worker = start({"run", "-poll", "0", "-energy=false"});
  ASSERT_TRUE(worker->waitForOut([&](const std::string&) { return callCount() >= 4; }));
  const Finished result = worker->stop();

  std::string shown;
  for (int i = 0; i < 300; ++i) shown += "\u00e9";
  const std::string expectedStart =
      "forgeloom worker: key=validator cap=cpu poll=0s\n"
      "poll error: exit status 3\n"
      "parse error: invalid character '\u00c3' looking for beginning of value (raw: " +
      shown + ")\n";
  EXPECT_EQ(result.out.substr(0, expectedStart.size()), expectedStart);
  // Later passes see an empty listing and write nothing.
  EXPECT_EQ(result.out.size(), expectedStart.size());
}

TEST_F(RunCommand, OrderIdThatLooksLikeAFlagIsNeverPassedOn) {
  respond("query-work-orders", "[" + order("--home=/tmp/x", "OPEN", "ZK_PROOF") + "]");
  auto worker = start({"run", "-poll", "1h", "-energy=false"});
  ASSERT_TRUE(worker->waitForOutContaining("commit failed: "));
  const Finished result = worker->stop();
  EXPECT_EQ(callCount(), 1u);  // the listing only
  EXPECT_NE(result.out.find("\u2192 committing to order --home=/tmp/x (bounty 5nulox)\n"
                            "commit failed: order id \"--home=/tmp/x\" begins with \"-\""),
            std::string::npos)
      << result.out;
}

// A NUL would cut the id where the system copies the argument, so "7\0" "9" would commit to
// order 7: refused like a flag, nothing run for it and nothing stamped. Any other id passes as it
// is, a tab included.
TEST_F(RunCommand, OrderIdThatWouldBeCutIsNeverPassedOn) {
  respond("query-work-orders", "[" + order(R"(7\u00009)", "OPEN", "ZK_PROOF") + "," +
                                   order(R"(7\t9)", "OPEN", "ZK_PROOF") + "]");
  respond("keys-show", "velmora1worker\n");
  auto worker = start({"run", "-poll", "1h", "-worker", "w"});
  ASSERT_TRUE(worker->waitForOutContaining("; not stamped\n"));
  const Finished result = worker->stop();

  EXPECT_NE(result.out.find("commit failed: order id \"7\\x009\" holds a NUL character, which "
                            "would cut the argument short; not passed on\n"
                            "\u2192 committing to order 7\t9 (bounty 5nulox)\n"
                            "\u2713 submitted result 08140b5b\u2026 for order 7\t9\n"
                            "energy: bad order id \"7\\t9\"; not stamped\n"),
            std::string::npos)
      << result.out;
  const std::vector<Words> seen = callsButTxQueries();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0][0], "query");
  EXPECT_EQ(seen[1][0] + seen[1][2] + seen[1][3], "txcommit-work7\t9");
  EXPECT_EQ(seen[2][0] + seen[2][2] + seen[2][3], "txsubmit-result7\t9");
  EXPECT_FALSE(std::filesystem::exists(workDir_ / "forgeloom-energy-state.json"));
}

// A flag's value is taken as given (the banner shows it), but one that the chain program would
// read as a flag or get cut short never reaches it: the step that would pass it fails, naming
// the setting.
TEST_F(RunCommand, UnsafeFlagValuesFailTheStepThatWouldPassThem) {
  respond("query-work-orders", "[" + order("7", "OPEN", "ZK_PROOF") + "]");
  struct Case {
    Words flags;
    std::string line;
    std::size_t calls;  // chain runs made: 1 is the listing alone
  };
  const std::string flag =
      " begins with \"-\" and would be read as a flag by the chain program; "
      "not passed on\n";
  const Case cases[] = {
      {{"-stake=--home=/etc"}, "commit failed: stake \"--home=/etc\"" + flag, 1},
      {{"-fees", "-1nulox"}, "commit failed: fees \"-1nulox\"" + flag, 1},
      {{"-worker=--yes"}, "commit failed: worker key name \"--yes\"" + flag, 1},
      {{"-stake", "5nulox\x1b[2J"},
       "commit failed: stake \"5nulox\\x1b[2J\" holds a control character; not passed on\n",
       1},
      {{"-home=-h"}, "commit failed: home \"-h\"" + flag, 1},
      {{"-node=--home=/etc"}, "poll error: node \"--home=/etc\"" + flag, 0},
      {{"-chain-id", "a\nb"},
       "poll error: chain id \"a\\nb\" holds a control character; not passed on\n",
       0},
  };
  std::size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    Words args{"run", "-poll", "1h", "-energy=false"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto worker = start(args);
    ASSERT_TRUE(worker->waitForOutContaining(c.line));
    const Finished result = worker->stop();
    const std::vector<Words> seen = calls();
    ASSERT_EQ(seen.size(), before + c.calls);
    if (c.calls == 1) {
      EXPECT_EQ(seen.back()[0], "query");
    }
    before = seen.size();
  }
  auto worker = start({"run", "-poll", "1h", "-worker=-w"});
  ASSERT_TRUE(worker->waitForOutContaining("commit failed: "));
  EXPECT_EQ(worker->stop().out.substr(0, 38), "forgeloom worker: key=-w cap=cpu poll=");
}

// Text from the chain cannot forge a console line or reach the terminal as an escape sequence:
// each event stays one line, its control characters escaped, the tab and the arrow kept.
TEST_F(RunCommand, ChainTextIsWrittenWithItsControlCharactersEscaped) {
  respond("query-work-orders.1",
          R"([{"id":"7\n\u2192 committing to order 8","status":"OPEN","job_type":"ZK_PROOF",)"
          R"("spec_hash":"ab","bounty_amount":"5\u001b[31m","bounty_denom":"nulox\u0085"}])");
  respond("query-work-orders.2", "{\"orders\":\n[\x1b[2J");
  respond("query-work-orders", "[]");
  respond("tx-work-commit-work", R"({"code":5,"raw_log":"out of gas\n\tat \u009b2J"})");
  auto worker = start({"run", "-poll", "0", "-energy=false"});
  ASSERT_TRUE(worker->waitForOutContaining("[\\x1b[2J)\n"));
  const Finished result = worker->stop();
  const std::string expected =
      "forgeloom worker: key=validator cap=cpu poll=0s\n"
      "\u2192 committing to order 7\\n\u2192 committing to order 8 (bounty "
      "5\\x1b[31mnulox\\u0085)\n"
      "commit failed: tx rejected at CheckTx: code 5: out of gas\\n\tat \\u009b2J\n" +
      std::string(R"x(parse error: invalid character '\x1b' looking for beginning of )x"
                  R"x(value (raw: {"orders":\n[\x1b[2J))x") +
      "\n";
  // The loop goes on without a pause; a later pass that the stop cuts short may add a line.
  EXPECT_EQ(result.out.substr(0, expected.size()), expected);
}

TEST_F(RunCommand, SequenceMismatchIsRunAgain) {
  respond("query-work-orders", "[" + order("5", "OPEN", "ZK_PROOF") + "]");
  respond(
      "tx-work-submit-result.1",
      R"({"code":32,"raw_log":"account sequence mismatch, expected 8, got 7: incorrect account sequence"})");
  respond("tx-work-submit-result", R"({"code":0,"raw_log":""})");
  auto worker = start({"run", "-poll", "1h", "-energy=false"});
  ASSERT_TRUE(worker->waitForOutContaining("for order 5\n"));
  const Finished result = worker->stop();
  EXPECT_EQ(result.out.find("submit failed"), std::string::npos);
  const std::vector<Words> seen = callsButTxQueries();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2], seen[3]);  // the same words again
}

TEST_F(RunCommand, StopsPromptlyOnTerminationRequest) {
  respond("query-work-orders", "[]");
  auto worker = start({"run", "-poll", "1h"});
  ASSERT_TRUE(worker->waitForOutContaining("poll=1h0m0s\n"));
  const Finished result = worker->stop();
  EXPECT_EQ(result.exitStatus, kStoppedStatus);
}

// One process owns a folder's energy state file: a second `run` there names the holder and ends
// with status 1 before it lists anything, while the first works on. The lock goes with its
// holder, a killed one too, so the folder can be used again.
TEST_F(RunCommand, OneWorkerPerFolder) {
  // A listing that does not parse gives a line, so the first pass is known to be over.
  respond("query-work-orders", "none");
  auto first = start({"run", "-poll", "1h"});
  ASSERT_TRUE(first->waitForOutContaining("parse error"));
  const std::size_t listings = callCount();

  const Finished second = runToEnd({"run", "-poll", "1h", "-worker", "other"});
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "forgeloom: another forgeloom (process " + std::to_string(first->pid()) +
                            ") is using this folder's energy state file "
                            "forgeloom-energy-state.json\n");
  EXPECT_EQ(callCount(), listings);

  // Without the energy steps the state file is never written, so no lock is needed.
  auto withoutEnergy = start({"run", "-poll", "1h", "-energy=false"});
  EXPECT_TRUE(withoutEnergy->waitForOutContaining("poll=1h0m0s\n"));
  EXPECT_EQ(withoutEnergy->stop().exitStatus, kStoppedStatus);

  EXPECT_EQ(first->stop(StopBy::kill).exitStatus, kKilledStatus);  // it was still running
  auto next = start({"run", "-poll", "1h"});
  EXPECT_TRUE(next->waitForOutContaining("poll=1h0m0s\n"));
  EXPECT_EQ(next->stop().exitStatus, kStoppedStatus);
}

}  // namespace
}  // namespace forgeloom::e2e
