// The command word, the usage text and the flag sets' help listings, byte for byte as they are
// written for the operator: every expectation here is typed from the written text (the usage
// text, the two flag tables and the flag syntax's rules), never taken from the program.
#include <fstream>

#include "e2e/harness.h"

namespace forgeloom::e2e {
namespace {

// The usage text: 731 bytes, the dash in step 3 an em dash.
const std::string kWrittenUsage =
    "forgeloom (v2)\n"
    "\n"
    "Usage:\n"
    "  forgeloom run    -home <dir> -worker <key-name> [-cap cpu|gpu|storage|trusted]\n"
    "                   [-stake <coin>] [-poll <duration>] [-job <type-filter>]\n"
    "                   [-node <rpc>] [-chain-id <id>] [-min-bounty <amount>]\n"
    "  forgeloom serve  -home <dir> -worker <key-name> [-http 127.0.0.1:8900]\n"
    "                   [same run flags; mutable subset via the dashboard]\n"
    "\n"
    "The worker:\n"
    "  1. polls `velmorad query work orders` for OPEN orders it can fill\n"
    "  2. commits with a stake lock (`tx work commit-work`)\n"
    "  3. executes the job (v1: placeholder result hash \xE2\x80\x94 SP1/RISC Zero proving\n"
    "     lands with the verifier phase; disputes adjudicate objectively now)\n"
    "  4. submits the result (`tx work submit-result`)\n";

// One entry of a help listing: "  -name kind", the separator, the help text, the default.
std::string entry(const std::string& name, const std::string& kind, const std::string& help,
                  const std::string& shownDefault) {
  return "  -" + name + (kind.empty() ? "" : " " + kind) + "\n    \t" + help +
         (shownDefault.empty() ? "" : " (default " + shownDefault + ")") + "\n";
}

// The run flags in name order, with their kind words and defaults as the listing shows them.
const std::string kWrittenRunHelp =
    "Usage of run:\n" + entry("cap", "string", "capability class to filter for", "\"cpu\"") +
    entry("chain-id", "string", "chain id", "\"velmoradev-1\"") +
    entry("energy", "", "auto-record energy via x/energy after settlement", "true") +
    entry("fees", "string", "tx fee", "\"2000nulox\"") +
    entry("home", "string", "velmorad home", "") +
    entry("node", "string", "cometbft rpc", "\"tcp://127.0.0.1:26660\"") +
    entry("poll", "duration", "poll interval", "10s") +
    entry("stake", "string", "stake lock per commit", "\"100000000000000000000nulox\"") +
    entry("worker", "string", "worker key name", "\"validator\"");

// The five serve flags, all text, in name order.
const std::string kWrittenServeHelp =
    "Usage of serve:\n" + entry("chain-id", "string", "chain id", "\"velmoradev-1\"") +
    entry("home", "string", "velmorad home", "") +
    entry("http", "string", "dashboard listen address", "\"127.0.0.1:8900\"") +
    entry("node", "string", "cometbft rpc", "\"tcp://127.0.0.1:26660\"") +
    entry("worker", "string", "worker key name", "\"validator\"");

class WrittenText : public ChainTest {};

TEST_F(WrittenText, TheUsageTextIsItsWrittenBytes) {
  ASSERT_EQ(kWrittenUsage.size(), 731u);
}

// No command word, or one that is not exactly "run" or "serve": the usage text on standard
// output, nothing on standard error, status 2, no chain run. "service" is a word of the Windows
// program only.
TEST_F(WrittenText, AnyOtherFirstWordGivesTheUsageText) {
  std::vector<Words> cases = {{},      {"RUN"}, {"serve2"}, {"help"},       {"-h"},
                              {"Run"}, {"--"},  {""},       {"run2", "-h"}, {"Serve", "-http"}};
#ifndef _WIN32
  cases.push_back({"service"});
  cases.push_back({"service", "install", "--", "run"});
#endif
  for (const Words& words : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const Finished result = runToEnd(words);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, kWrittenUsage);
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(callCount(), 0u);
}

// A flag error: the parser's message and the help listing on standard error, then the entry
// point's line; nothing on standard output; status 1. A request for help writes the listing
// and the entry point's line only.
TEST_F(WrittenText, FlagErrorsWriteTheMessageTheHelpListingAndStatusOne) {
  struct Case {
    Words words;
    std::string message;
    bool echoed;  // the parser writes the message before the listing
  };
  const std::pair<std::string, std::vector<Case>> commands[] = {
      {kWrittenRunHelp,
       {
           {{"run", "-job", "x"}, "flag provided but not defined: -job", true},
           {{"run", "--min-bounty=5"}, "flag provided but not defined: -min-bounty", true},
           {{"run", "-confirm-wait", "1s"}, "flag provided but not defined: -confirm-wait", true},
           {{"run", "-confirm-pause=1s"}, "flag provided but not defined: -confirm-pause", true},
           {{"run", "-poll", "5"}, "invalid value \"5\" for flag -poll: parse error", true},
           {{"run", "-poll=1x"}, "invalid value \"1x\" for flag -poll: parse error", true},
           {{"run", "-energy=maybe"},
            "invalid boolean value \"maybe\" for -energy: parse error",
            true},
           {{"run", "-worker"}, "flag needs an argument: -worker", true},
           {{"run", "---x"}, "bad flag syntax: ---x", true},
           {{"run", "-=x"}, "bad flag syntax: -=x", true},
           {{"run", "-h"}, "flag: help requested", false},
           {{"run", "-help"}, "flag: help requested", false},
           {{"run", "--help"}, "flag: help requested", false},
           {{"run", "--h"}, "flag: help requested", false},
       }},
      {kWrittenServeHelp,
       {
           {{"serve", "-bogus"}, "flag provided but not defined: -bogus", true},
           {{"serve", "-start-loop"}, "flag provided but not defined: -start-loop", true},
           {{"serve", "-poll", "5s"}, "flag provided but not defined: -poll", true},
           {{"serve", "-http"}, "flag needs an argument: -http", true},
           {{"serve", "-h"}, "flag: help requested", false},
           {{"serve", "--help"}, "flag: help requested", false},
       }},
  };
  for (const auto& [help, cases] : commands) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.words));
      const Finished result = runToEnd(c.words);
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err,
                (c.echoed ? c.message + "\n" : "") + help + "forgeloom: " + c.message + "\n");
    }
  }
  EXPECT_EQ(callCount(), 0u);
}

// The banner and the pass's lines, as the console table writes them: "extra" ends the flags (the
// poll stays 10s), any cap is shown and changes nothing, a listing without eligible orders writes
// no line, two failing commits each get their two lines and no submit, and a state file's figures
// add no line.
TEST_F(WrittenText, TheConsoleLinesAreTheWrittenOnes) {
  std::ofstream(workDir_ / "forgeloom-energy-state.json")
      << R"({"pending":{"9":{"order_id":9}},"recorded":5,"failed":2})";
  respond(
      "query-work-orders",
      R"([{"id":"1","status":"OPEN","job_type":"ZK_PROOF","bounty_amount":"5","bounty_denom":"nulox"},)"
      R"({"id":"2","status":"OPEN","job_type":"JOB_INFERENCE"},)"
      R"({"id":"3","status":"ORDER_STATUS_OPEN","job_type":"JOB_ZK_PROOF","bounty_amount":"7"}])");
  respond("tx-work-commit-work-1", "", 1);
  respond("tx-work-commit-work-3", "", 4);
  auto worker = start({"run", "-cap", "gpu", "extra", "-poll", "5s"});
  ASSERT_TRUE(worker->waitForOutContaining("commit failed: exit status 4\n"));
  const Finished result = worker->stop();
  EXPECT_EQ(result.out,
            "forgeloom worker: key=validator cap=gpu poll=10s\n"
            "\xE2\x86\x92 committing to order 1 (bounty 5nulox)\n"
            "commit failed: exit status 1\n"
            "\xE2\x86\x92 committing to order 3 (bounty 7)\n"
            "commit failed: exit status 4\n");
  EXPECT_EQ(result.err, "");
}

// The settings beside the flags come from the environment. A value the variable cannot take
// ends either command with its error before anything is touched: no banner, no chain run, and
// an unreadable state file stays where it is.
TEST_F(WrittenText, ABadEnvironmentValueEndsTheCommandBeforeAnythingIsTouched) {
  const std::string cutOff = R"({"recorded": 4, "fai)";
  std::ofstream(workDir_ / "forgeloom-energy-state.json", std::ios::binary) << cutOff;
  const std::pair<std::string, std::string> cases[] = {
      {"FORGELOOM_CONFIRM_PAUSE=0",
       "FORGELOOM_CONFIRM_PAUSE: invalid value \"0\" (a duration of at least 1ms, such as 1s or "
       "500ms)"},
      {"FORGELOOM_CONFIRM_WAIT=soon",
       "FORGELOOM_CONFIRM_WAIT: invalid value \"soon\" (a duration such as 1m or 30s, 0 for no "
       "wait)"},
      {"FORGELOOM_START_LOOP=maybe",
       "FORGELOOM_START_LOOP: invalid value \"maybe\" (1 or true to start, 0 or false not to)"},
  };
  for (const std::string command : {"run", "serve"}) {
    for (const auto& [variable, message] : cases) {
      SCOPED_TRACE(command + " " + variable);
      const Finished result = runToEnd({command, "-home", "H"}, {variable});
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "forgeloom: " + message + "\n");
    }
  }
  EXPECT_EQ(callCount(), 0u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(workDir_)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"forgeloom-energy-state.json"});
}

}  // namespace
}  // namespace forgeloom::e2e
