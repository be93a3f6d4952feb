#include "chain/runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/temp_path.h"

namespace forgeloom {
namespace {

using forgeloom::testing::ScopedEnv;
using forgeloom::testing::TempDir;
using Words = std::vector<std::string>;

const ConnectionSettings kSettings{"H", "N", "I"};

Words acceptedArguments(const ChainCommand& command, const ConnectionSettings& settings) {
  auto args = chainArguments(command, settings);
  if (const Error* refused = std::get_if<Error>(&args)) {
    ADD_FAILURE() << refused->message;
    return {};
  }
  return std::get<Words>(args);
}

// Each command's words arrive as built, then the flags of its connection kind: a transaction
// carries the keyring, the node and its own flags; a query the node; a key lookup the keyring.
TEST(ChainArguments, EachCommandCarriesTheFlagsOfItsKind) {
  const Words txFlags = {"--keyring-backend", "test", "--home",   "H",    "--node", "N",
                         "--chain-id",        "I",    "--output", "json", "--gas",  "500000"};
  const Words queryFlags = {"--node", "N", "--chain-id", "I", "--output", "json"};
  const Words keyringFlags = {"--keyring-backend", "test", "--home", "H"};
  const auto join = [](Words words, const Words& tail) {
    words.insert(words.end(), tail.begin(), tail.end());
    return words;
  };
  struct Case {
    ChainCommand command;
    Words expected;
  };
  const Case cases[] = {
      {ChainCommand::commitWork("7", "5nulox", "k", "2000nulox"),
       join({"tx", "work", "commit-work", "7", "5nulox", "--from", "k", "--fees", "2000nulox",
             "--yes"},
            txFlags)},
      {ChainCommand::submitResult("7", "ab", "k", "2000nulox"),
       join({"tx", "work", "submit-result", "7", "ab", "--from", "k", "--fees", "2000nulox",
             "--yes"},
            txFlags)},
      {ChainCommand::recordEnergy("7", "velmora1w", "12", "cd", "k", "9nulox"),
       join({"tx", "energy", "record", "7", "velmora1w", "12", "cd", "--from", "k", "--fees",
             "9nulox", "--yes"},
            txFlags)},
      {ChainCommand::commitWork("7", "5nulox", "k", "2000nulox").signedOffline(3, 41),
       join({"tx", "work", "commit-work", "7", "5nulox", "--from", "k", "--fees", "2000nulox",
             "--yes", "--offline", "--account-number", "3", "--sequence", "41"},
            txFlags)},
      {ChainCommand::listOrders(), join({"query", "work", "orders"}, queryFlags)},
      {ChainCommand::listOrders(100, 500),
       join({"query", "work", "orders", "--offset", "100", "--limit", "500"}, queryFlags)},
      {ChainCommand::queryTx("AB"), join({"query", "tx", "AB"}, queryFlags)},
      {ChainCommand::queryTxs("tx.height=5", 2, 100, false),
       join({"query", "txs", "--query", "tx.height=5", "--page", "2", "--limit", "100",
             "--order_by", "asc"},
            queryFlags)},
      {ChainCommand::queryTxs("q", 1, 1, true),
       join({"query", "txs", "--query", "q", "--page", "1", "--limit", "1", "--order_by", "desc"},
            queryFlags)},
      {ChainCommand::queryAccount("velmora1a"),
       join({"query", "auth", "account", "velmora1a"}, queryFlags)},
      {ChainCommand::showKey("k"), join({"keys", "show", "k", "--address"}, keyringFlags)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(acceptedArguments(c.command, kSettings), c.expected) << c.command.label();
  }
}

TEST(ChainArguments, EmptyValuesStayArguments) {
  const Words args = acceptedArguments(ChainCommand::queryTx(""), ConnectionSettings{"", "", ""});
  const Words expected = {"query", "tx", "", "--node", "", "--chain-id", "", "--output", "json"};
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
                           const ChainCommand& command) {
    const ScopedEnv printed("VELMORAD_STUB_OUTPUT", output);
    const ScopedEnv status("VELMORAD_STUB_EXIT", std::to_string(exitStatus));
    return newRunner(ConnectionSettings{"", "N", "I"})(command);
  }

  TempDir chainDir_;
  ScopedEnv path_;
};

TEST_F(RunnerTest, RunsVelmoradWithTheChainArguments) {
  const RunOutput result = runWith(std::nullopt, 0, ChainCommand::showKey("k"));
  ASSERT_FALSE(result.error) << result.error->message;
  // The empty home still arrives as its own argument.
  EXPECT_EQ(result.output,
            "[keys]\n[show]\n[k]\n[--address]\n[--keyring-backend]\n[test]\n"
            "[--home]\n[]\n");
}

TEST_F(RunnerTest, ReplyDecisions) {
  const ChainCommand tx = ChainCommand::submitResult("7", "abc", "k", "1nulox");
  struct Case {
    const char* name;
    ChainCommand command;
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
      {"query is not decoded", ChainCommand::listOrders(), R"({"code":5})", 0, std::nullopt,
       std::nullopt},
      {"key lookup is not decoded", ChainCommand::showKey("k"), R"({"code":5})", 0, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    const RunOutput result = runWith(c.output, c.exitStatus, c.command);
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
  const RunOutput lookUp = runWith("", 1, ChainCommand::queryTx("AB"));
  EXPECT_EQ(lookUp.output, "");
  EXPECT_EQ(lookUp.errorOutput, "Error: tx (AB) not found\n");
  ASSERT_TRUE(lookUp.error);
  EXPECT_EQ(lookUp.error->message, "exit status 1");
  const RunOutput warned = runWith("{}", 0, ChainCommand::queryTx("AB"));
  EXPECT_EQ(warned.output, "{}");
  EXPECT_EQ(warned.errorOutput, "Error: tx (AB) not found\n");
  for (const ChainCommand& command :
       {ChainCommand::listOrders(), ChainCommand::commitWork("7", "1nulox", "k", "1nulox"),
        ChainCommand::showKey("k"), ChainCommand::queryTxs("q", 1, 1, true)}) {
    const RunOutput other = runWith("out", 0, command);
    EXPECT_EQ(other.output, "out") << command.label();
    EXPECT_EQ(other.errorOutput, "") << command.label();
  }
}

TEST_F(RunnerTest, ConnectionValuesThatWouldBeMisreadStartNothing) {
  const ChainCommand tx = ChainCommand::commitWork("7", "1nulox", "k", "1nulox");
  const ChainCommand query = ChainCommand::listOrders();
  const ChainCommand keys = ChainCommand::showKey("k");
  struct Case {
    ConnectionSettings settings;
    ChainCommand command;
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
    const RunOutput result = newRunner(c.settings)(c.command);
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
    const RunOutput result = run(ChainCommand::listOrders());
    ASSERT_FALSE(result.error) << result.error->message;
    EXPECT_EQ(result.output, output) << output.size() << " bytes";
  }
}

TEST_F(RunnerTest, MissingProgramIsAStartFailure) {
  const ScopedEnv emptyPath("PATH", std::string(""));
  const RunOutput result = newRunner(kSettings)(ChainCommand::listOrders());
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
    const RunOutput result = newRunner(kSettings, std::chrono::milliseconds(ms))(
        ChainCommand::commitWork("7", "1nulox", "k", "1nulox"));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message, "velmorad: killed after the time limit of " + text);
    if (result.output.empty() && ms != 30000) continue;
    EXPECT_EQ(result.output, "partial");
    break;
  }
}

}  // namespace
}  // namespace forgeloom
