#include "chain/runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_path.h"

namespace forgeloom {
namespace {

using forgeloom::testing::ScopedEnv;
using forgeloom::testing::TempDir;
using Words = std::vector<std::string>;

const ConnectionSettings kSettings{"H", "N", "I"};

TEST(ChainArguments, FlagsChosenByTheWholeFirstWord) {
  const Words txFlags = {"--keyring-backend", "test", "--home",   "H",    "--node", "N",
                         "--chain-id",        "I",    "--output", "json", "--gas",  "500000"};
  const Words keyringFlags = {"--keyring-backend", "test", "--home", "H"};
  const auto join = [](Words words, const Words& tail) {
    words.insert(words.end(), tail.begin(), tail.end());
    return words;
  };
  const Words commit = {"tx",     "work", "commit-work", "7",         "5nulox",
                        "--from", "k",    "--fees",      "2000nulox", "--yes"};

  struct Case {
    Words words;
    Words expected;
  };
  const Case cases[] = {
      {commit, join(commit, txFlags)},
      {{"query", "work", "orders"},
       {"query", "work", "orders", "--node", "N", "--chain-id", "I", "--output", "json"}},
      {{"keys", "show", "k", "--address"}, join({"keys", "show", "k", "--address"}, keyringFlags)},
      {{}, keyringFlags},
      {{"TX", "work"}, join({"TX", "work"}, keyringFlags)},
      {{"tx ", "work"}, join({"tx ", "work"}, keyringFlags)},
      {{"Query"}, join({"Query"}, keyringFlags)},
  };
  for (const Case& c : cases) {
    const Words args = chainArguments(c.words, kSettings);
    EXPECT_EQ(args, c.expected) << (c.words.empty() ? "(no words)" : c.words.front());
  }
  EXPECT_EQ(chainArguments(commit, kSettings).size(), 22u);
}

TEST(ChainArguments, EmptyValuesStayArguments) {
  const Words args = chainArguments({"tx"}, ConnectionSettings{"", "", ""});
  const Words expected = {"tx",    "--keyring-backend", "test", "--home",   "",     "--node",
                          "",      "--chain-id",        "",     "--output", "json", "--gas",
                          "500000"};
  EXPECT_EQ(args, expected);
}

// A directory first on PATH holding the test child under the name "velmorad".
class RunnerTest : public ::testing::Test {
 protected:
  RunnerTest() : path_("PATH", chainDir_.path().string()) {
    chainDir_.link("velmorad", FORGELOOM_TEST_CHILD);
  }

  // What the stand-in prints and how it exits for the runs of this scope.
  static RunOutput runWith(const std::optional<std::string>& output, int exitStatus,
                           const Words& words) {
    const ScopedEnv printed("VELMORAD_STUB_OUTPUT", output);
    const ScopedEnv status("VELMORAD_STUB_EXIT", std::to_string(exitStatus));
    return newRunner(ConnectionSettings{"", "N", "I"})(words);
  }

  TempDir chainDir_;
  ScopedEnv path_;
};

TEST_F(RunnerTest, RunsVelmoradWithTheChainArguments) {
  const RunOutput result = runWith(std::nullopt, 0, {"keys", "show", "k", "--address"});
  ASSERT_FALSE(result.error) << result.error->message;
  // The empty home still arrives as its own argument.
  EXPECT_EQ(result.output,
            "[keys]\n[show]\n[k]\n[--address]\n[--keyring-backend]\n[test]\n"
            "[--home]\n[]\n");
}

TEST_F(RunnerTest, ReplyDecisions) {
  const Words tx = {"tx", "work", "submit-result", "7", "abc"};
  struct Case {
    const char* name;
    Words words;
    std::string output;
    int exitStatus;
    std::optional<std::string> error;
    std::optional<TxCode> rejectedCode;
  };
  const Case cases[] = {
      {"rejected", tx, R"({"code":5,"raw_log":"full"})", 0, "tx rejected at CheckTx: code 5: full",
       TxCode{"", 5}},
      {"rejected in a codespace", tx, R"({"codespace":"sdk","code":32,"raw_log":"seq"})", 0,
       "tx rejected at CheckTx: code 32: seq", TxCode{"sdk", 32}},
      {"key in other case", tx, R"({"CODE":13,"Raw_Log":"fee"})", 0,
       "tx rejected at CheckTx: code 13: fee", TxCode{"", 13}},
      {"accepted", tx, R"({"code":0,"raw_log":"","txhash":"AB"})", 0, std::nullopt, std::nullopt},
      {"no code", tx, R"({"txhash":"AB"})", 0, std::nullopt, std::nullopt},
      {"plain text", tx, "gas estimate: 1234\n", 0, std::nullopt, std::nullopt},
      {"list", tx, R"([{"code":5}])", 0, std::nullopt, std::nullopt},
      {"code as text", tx, R"({"code":"5","raw_log":"x"})", 0, std::nullopt, std::nullopt},
      {"exit 1 is not decoded", tx, R"({"code":5,"raw_log":"full"})", 1, "exit status 1",
       std::nullopt},
      {"query is not decoded",
       {"query", "work", "orders"},
       R"({"code":5})",
       0,
       std::nullopt,
       std::nullopt},
      {"TX is not tx", {"TX"}, R"({"code":5})", 0, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const RunOutput result = runWith(c.output, c.exitStatus, c.words);
    EXPECT_EQ(result.output, c.output) << c.name;
    EXPECT_EQ(result.error.has_value(), c.error.has_value()) << c.name;
    if (result.error && c.error) {
      EXPECT_EQ(result.error->message, *c.error) << c.name;
    }
    EXPECT_EQ(result.rejectedCode, c.rejectedCode) << c.name;
  }
}

// Only the values a run appends count: a listing carries no home, a key lookup no node. A value
// that may not be passed on fails the run before the chain program starts.
// The chain program says a transaction is in no block yet only on its standard error: a
// "query tx" run keeps it, apart from its output (a warning there never spoils the reply); no
// other run keeps it.
TEST_F(RunnerTest, OnlyATransactionLookUpReadsStandardErrorApart) {
  const ScopedEnv error("VELMORAD_STUB_ERROR", std::string("Error: tx (AB) not found\n"));
  const RunOutput lookUp = runWith("", 1, {"query", "tx", "AB"});
  EXPECT_EQ(lookUp.output, "");
  EXPECT_EQ(lookUp.errorOutput, "Error: tx (AB) not found\n");
  ASSERT_TRUE(lookUp.error);
  EXPECT_EQ(lookUp.error->message, "exit status 1");
  const RunOutput warned = runWith("{}", 0, {"query", "tx", "AB"});
  EXPECT_EQ(warned.output, "{}");
  EXPECT_EQ(warned.errorOutput, "Error: tx (AB) not found\n");
  for (const Words& words : {Words{"query", "work", "orders"}, Words{"tx", "work", "x"},
                             Words{"keys", "show", "k"}, Words{"query", "txs"}}) {
    const RunOutput other = runWith("out", 0, words);
    EXPECT_EQ(other.output, "out") << words[0] << " " << words[1];
    EXPECT_EQ(other.errorOutput, "") << words[0] << " " << words[1];
  }
}

TEST_F(RunnerTest, ConnectionValuesThatWouldBeMisreadStartNothing) {
  const Words tx = {"tx", "work", "commit-work", "7"};
  const Words query = {"query", "work", "orders"};
  const Words keys = {"keys", "show", "k", "--address"};
  struct Case {
    ConnectionSettings settings;
    Words words;
    std::string error;  // empty when the run goes ahead
  };
  const std::string flag =
      " begins with \"-\" and would be read as a flag by the chain program; not passed on";
  const Case cases[] = {
      {{"-h", "N", "I"}, tx, "home \"-h\"" + flag},
      {{"-h", "N", "I"}, keys, "home \"-h\"" + flag},
      {{"-h", "N", "I"}, query, ""},
      {{"H\nx", "N", "I"}, keys, "home \"H\\nx\" holds a control character; not passed on"},
      {{"H", "--node", "I"}, query, "node \"--node\"" + flag},
      {{"H", "--node", "I"}, tx, "node \"--node\"" + flag},
      {{"H", "--node", "I"}, keys, ""},
      {{"H", "N", "-I"}, query, "chain id \"-I\"" + flag},
      {{"H", "N", std::string("I\0x", 3)},
       tx,
       "chain id \"I\\x00x\" holds a NUL character, which would cut the argument short; not "
       "passed on"},
      {{"my home/with space", "N", "I"}, tx, ""},
      {{"", "", ""}, tx, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const RunOutput result = newRunner(c.settings)(c.words);
    if (c.error.empty()) {
      EXPECT_FALSE(result.error) << result.error->message;
      EXPECT_TRUE(result.started);
      continue;
    }
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message, c.error);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.output, "");
  }
}

// A runner sizes each read by the previous output of the same kind; outputs that shrink and
// grow between runs still come back exactly.
TEST_F(RunnerTest, OutputsOfChangingSizeComeBackExactly) {
  const runnerFunc run = newRunner(kSettings);
  std::string large;
  for (int i = 0; large.size() < 100'000; ++i) large += std::to_string(i) + ",";
  // From a file: an environment variable holds at most 32767 characters on Windows.
  const std::string outputFile = (chainDir_.path() / "output").string();
  const ScopedEnv printed("VELMORAD_STUB_OUTPUT_FILE", outputFile);
  for (const std::string& output :
       {large, std::string("[]"), large + large.substr(0, 20'000), std::string(), large}) {
    std::ofstream(outputFile, std::ios::binary | std::ios::trunc) << output;
    const RunOutput result = run({"query", "work", "orders"});
    ASSERT_FALSE(result.error) << result.error->message;
    EXPECT_EQ(result.output, output) << output.size() << " bytes";
  }
}

TEST_F(RunnerTest, MissingProgramIsAStartFailure) {
  const ScopedEnv emptyPath("PATH", std::string(""));
  const RunOutput result = newRunner(kSettings)({"query", "work", "orders"});
  ASSERT_TRUE(result.error);
#ifdef _WIN32
  EXPECT_EQ(result.error->message, R"(exec: "velmorad": executable file not found in %PATH%)");
#else
  EXPECT_EQ(result.error->message, R"(exec: "velmorad": executable file not found in $PATH)");
#endif
  EXPECT_EQ(result.output, "");
}

TEST_F(RunnerTest, TimeLimitKillsTheChainProgram) {
  const ScopedEnv printed("VELMORAD_STUB_OUTPUT", std::string("partial"));
  const ScopedEnv hang("VELMORAD_STUB_SLEEP_MS", std::string("60000"));
  // The stand-in must have started and printed before the limit ends it; on a loaded machine
  // (or under Wine) a start can take longer than a short limit, so the limit grows until it has.
  const std::pair<int, std::string> limits[] = {
      {300, "300ms"}, {2000, "2s"}, {10000, "10s"}, {30000, "30s"}};
  for (const auto& [ms, text] : limits) {
    const RunOutput result =
        newRunner(kSettings, std::chrono::milliseconds(ms))({"tx", "work", "commit-work"});
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message, "velmorad: killed after the time limit of " + text);
    if (result.output.empty() && ms != 30000) continue;
    EXPECT_EQ(result.output, "partial");
    break;
  }
}

}  // namespace
}  // namespace forgeloom
