/*
 * Tests a command-line parser whose flags write straight into variables owned by the caller.
 * Defining a flag stores its default; parse then overwrites the variables from left to right,
 * stops at the first word that is no flag, and leaves the rest in args(). Help and faults come
 * back as errors, with the usage listing sent to the output function. The tests use a copy of one
 * command's flags for most of this, and small sets of their own for the listing, switches, custom
 * messages and definition mistakes.
 */
#include "cli/flag_set.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace forgeloom {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

// The run command's flags, defined in the command's order, with every write captured.
struct RunFlags {
  // The set keeps pointers to these members and the output function captures this, so a RunFlags
  // must stay where it was built: a copy would still write into the first object. The poll and
  // energy members start at zero and false, so 10s and true can come from the definitions alone.
  std::string home, worker, cap, stake, node, chainId, fees;
  std::chrono::nanoseconds poll{};
  bool energy = false;
  std::string written;
  FlagSet set{"run"};

  RunFlags() {
    set.setOutput([this](std::string_view text) { written += text; });
    set.stringVar(&home, "home", "", "velmorad home");
    set.stringVar(&worker, "worker", "validator", "worker key name");
    set.stringVar(&cap, "cap", "cpu", "capability class to filter for");
    set.stringVar(&stake, "stake", "100000000000000000000nulox", "stake lock per commit");
    set.durationVar(&poll, "poll", 10s, "poll interval");
    set.stringVar(&node, "node", "tcp://127.0.0.1:26660", "cometbft rpc");
    set.stringVar(&chainId, "chain-id", "velmoradev-1", "chain id");
    set.stringVar(&fees, "fees", "2000nulox", "tx fee");
    set.boolVar(&energy, "energy", true, "auto-record energy via x/energy after settlement");
  }
};

// Flags are listed by name, not in the order of definition. Text defaults are quoted and durations
// are not, an empty default such as that of home is left out, and a boolean flag shows no type
// word.
constexpr std::string_view kRunListing =
    "Usage of run:\n"
    "  -cap string\n"
    "    \tcapability class to filter for (default \"cpu\")\n"
    "  -chain-id string\n"
    "    \tchain id (default \"velmoradev-1\")\n"
    "  -energy\n"
    "    \tauto-record energy via x/energy after settlement (default true)\n"
    "  -fees string\n"
    "    \ttx fee (default \"2000nulox\")\n"
    "  -home string\n"
    "    \tvelmorad home\n"
    "  -node string\n"
    "    \tcometbft rpc (default \"tcp://127.0.0.1:26660\")\n"
    "  -poll duration\n"
    "    \tpoll interval (default 10s)\n"
    "  -stake string\n"
    "    \tstake lock per commit (default \"100000000000000000000nulox\")\n"
    "  -worker string\n"
    "    \tworker key name (default \"validator\")\n";

TEST(FlagSet, DefiningStoresTheDefaults) {
  RunFlags flags;
  EXPECT_EQ(flags.home, "");
  EXPECT_EQ(flags.worker, "validator");
  EXPECT_EQ(flags.stake, "100000000000000000000nulox");
  EXPECT_EQ(flags.poll, 10s);
  EXPECT_TRUE(flags.energy);

  EXPECT_FALSE(flags.set.parse({}).has_value());
  EXPECT_TRUE(flags.set.args().empty());
  EXPECT_EQ(flags.written, "");
}

TEST(FlagSet, HelpWordsPrintTheListing) {
  for (const char* word : {"-h", "-help", "--h", "--help"}) {
    RunFlags flags;
    // Parsing ends at the help word, so the "-home x" after it is never stored. Help comes back as
    // an error, but its message is not written out, just the listing, which sets it apart from the
    // faults tested below.
    const MaybeError error = flags.set.parse({word, "-home", "x"});
    ASSERT_TRUE(error.has_value()) << word;
    EXPECT_EQ(error->message, "flag: help requested") << word;
    EXPECT_EQ(flags.written, kRunListing) << word;
    EXPECT_EQ(flags.home, "") << word;
  }
}

TEST(FlagSet, ReadsFlagsUntilTheFirstOtherWord) {
  struct Case {
    Words args;
    std::string home, worker, cap;
    std::chrono::nanoseconds poll;
    bool energy;
    Words rest;
  };
  // A value is split off at the first "=", so "-cap=a=b" stores "a=b". A flag that needs a value
  // takes the next word even if it starts with a dash: "--home -poll" stores "-poll" as home, and
  // the following "-poll=-1.5h" gives -90 min. When a flag is repeated the last value wins. "--"
  // ends the flags and is dropped, while a single "-" is an ordinary word and stays in the rest.
  const Case cases[] = {
      {{"--poll=30s", "-worker=alice", "-energy=false", "extra", "-poll", "5s"},
       "",
       "alice",
       "cpu",
       30s,
       false,
       {"extra", "-poll", "5s"}},
      {{"extra", "-poll", "5s"}, "", "validator", "cpu", 10s, true, {"extra", "-poll", "5s"}},
      // A switch never takes the next word, so "false" ends the flags.
      {{"-energy", "false", "-home", "h"},
       "",
       "validator",
       "cpu",
       10s,
       true,
       {"false", "-home", "h"}},
      {{"-home", "a", "-home", "b", "--", "-poll", "1s"},
       "b",
       "validator",
       "cpu",
       10s,
       true,
       {"-poll", "1s"}},
      {{"-", "-poll", "1s"}, "", "validator", "cpu", 10s, true, {"-", "-poll", "1s"}},
      {{"-cap=a=b", "-worker", ""}, "", "", "a=b", 10s, true, {}},
      {{"--home", "-poll", "-poll=-1.5h"}, "-poll", "validator", "cpu", -90min, true, {}},
      {{"-home=", "-poll", "0"}, "", "validator", "cpu", 0s, true, {}},
      {{"-energy=TRUE", "-energy=0"}, "", "validator", "cpu", 10s, false, {}},
      {{"-energy=f", "-energy"}, "", "validator", "cpu", 10s, true, {}},
  };
  for (const Case& c : cases) {
    RunFlags flags;
    const std::string label = ::testing::PrintToString(c.args);
    const MaybeError error = flags.set.parse(c.args);
    EXPECT_FALSE(error.has_value()) << label << ": " << error.value_or(Error{}).message;
    EXPECT_EQ(flags.home, c.home) << label;
    EXPECT_EQ(flags.worker, c.worker) << label;
    EXPECT_EQ(flags.cap, c.cap) << label;
    EXPECT_EQ(flags.poll, c.poll) << label;
    EXPECT_EQ(flags.energy, c.energy) << label;
    EXPECT_EQ(flags.set.args(), c.rest) << label;
    EXPECT_EQ(flags.written, "") << label;
  }
}

TEST(FlagSet, BoolValuesFollowTheStandardSpellings) {
  const std::pair<const char*, bool> accepted[] = {
      {"1", true},    {"t", true},      {"T", true},      {"TRUE", true},
      {"true", true}, {"True", true},   {"0", false},     {"f", false},
      {"F", false},   {"FALSE", false}, {"false", false}, {"False", false},
  };
  for (const auto& [text, value] : accepted) {
    RunFlags flags;
    // Starting from the opposite value means the check passes only if parse really wrote the
    // variable.
    flags.energy = !value;
    EXPECT_FALSE(flags.set.parse({std::string("-energy=") + text}).has_value()) << text;
    EXPECT_EQ(flags.energy, value) << text;
  }
  // Neither mixed case such as "tRUE" nor a leading space is forgiven; the spelling must match
  // exactly.
  for (const char* rejected : {"yes", "tRUE", "2", " true"}) {
    RunFlags flags;
    EXPECT_TRUE(flags.set.parse({std::string("-energy=") + rejected}).has_value()) << rejected;
  }
}

TEST(FlagSet, ErrorsWriteTheMessageThenTheListing) {
  struct Case {
    Words args;
    std::string message;
    Words rest;
  };
  // What stays in args() depends on the fault. An undefined flag or a bad value is already
  // consumed, so "-job x" leaves "x", but a word with bad syntax is left in place, so "---x" is
  // still there. Messages name the flag with one dash and without its value, however it was typed,
  // and bytes that cannot be printed appear as escapes.
  const Case cases[] = {
      {{"-job", "x"}, "flag provided but not defined: -job", {"x"}},
      {{"--min-bounty=5"}, "flag provided but not defined: -min-bounty", {}},
      {{"-Poll=1s"}, "flag provided but not defined: -Poll", {}},
      {{"-poll", "5"}, "invalid value \"5\" for flag -poll: parse error", {}},
      {{"-poll=\xff\x01", "a"}, "invalid value \"\\xff\\x01\" for flag -poll: parse error", {"a"}},
      {{"-home", "h", "-poll"}, "flag needs an argument: -poll", {}},
      {{"-worker"}, "flag needs an argument: -worker", {}},
      {{"---x"}, "bad flag syntax: ---x", {"---x"}},
      {{"-=x"}, "bad flag syntax: -=x", {"-=x"}},
      {{"--=x", "y"}, "bad flag syntax: --=x", {"--=x", "y"}},
      {{"-energy=maybe"}, "invalid boolean value \"maybe\" for -energy: parse error", {}},
      {{"-energy="}, "invalid boolean value \"\" for -energy: parse error", {}},
  };
  for (const Case& c : cases) {
    RunFlags flags;
    const std::string label = ::testing::PrintToString(c.args);
    const MaybeError error = flags.set.parse(c.args);
    ASSERT_TRUE(error.has_value()) << label;
    EXPECT_EQ(error->message, c.message) << label;
    EXPECT_EQ(flags.written, c.message + "\n" + std::string(kRunListing)) << label;
    EXPECT_EQ(flags.set.args(), c.rest) << label;
  }
}

TEST(FlagSet, RejectedValueLeavesTheZeroValue) {
  RunFlags flags;
  // The "5" has no unit and fails, yet the default of 10s is gone afterwards. A caller that goes
  // on after an error must not count on the defaults.
  ASSERT_TRUE(flags.set.parse({"-poll=5"}).has_value());
  EXPECT_EQ(flags.poll, 0s);
  ASSERT_TRUE(flags.set.parse({"-energy=on"}).has_value());
  EXPECT_FALSE(flags.energy);
}

TEST(FlagSet, ListingShowsValueNamesAndOnlyNonZeroDefaults) {
  // The variable starts as true although its flag defaults to false, so the check at the end shows
  // that defining alone overwrote it.
  bool verbose = true, extra = false;
  std::string address, quoted;
  std::chrono::nanoseconds wait{}, timeout{};
  std::string written;
  FlagSet set("demo");
  set.setOutput([&written](std::string_view text) { written += text; });
  // A back-quoted word in the text becomes the name of the value and loses its quotes, while an
  // unclosed quote stays as it is and the type name is used. The one-letter switch with no value
  // name has its text on the same line. Further lines of a text are indented like the first, and
  // zero defaults are left out.
  set.boolVar(&verbose, "v", false, "verbose");
  set.boolVar(&extra, "x", true, "a `word` here");
  set.stringVar(&address, "addr", "127.0.0.1:8900", "listen `address`\nsecond line");
  set.durationVar(&wait, "wait", 0s, "no default shown");
  set.durationVar(&timeout, "t", 1500ms, "one `unclosed");
  set.stringVar(&quoted, "q", "a\"b\tc\u00a0", "");

  set.printDefaults();
  EXPECT_EQ(written,
            "  -addr address\n"
            "    \tlisten address\n"
            "    \tsecond line (default \"127.0.0.1:8900\")\n"
            "  -q string\n"
            "    \t (default \"a\\\"b\\tc\\u00a0\")\n"
            "  -t duration\n"
            "    \tone `unclosed (default 1.5s)\n"
            "  -v\tverbose\n"
            "  -wait duration\n"
            "    \tno default shown\n"
            "  -x word\n"
            "    \ta word here (default true)\n");
  EXPECT_FALSE(verbose);
  EXPECT_EQ(set.name(), "demo");
}

// A switch takes no "=value", a func flag's setter decides its value, and a set given words of
// its own says each fault in them: what a command with its own messages (the service) needs.
TEST(FlagSet, SwitchesFuncFlagsAndMessagesOfItsOwn) {
  bool loop = true;
  std::string level;
  std::string written;
  FlagSet set("own");
  set.setOutput([&](std::string_view text) { written += text; });
  set.switchVar(&loop, "loop", "loop once listening");
  // The variable is written only after the value is accepted, so a refused "mid" leaves the
  // earlier level alone. The returned message becomes the last part of the parser's own.
  set.funcVar("level", "a level", [&](const std::string& value) -> MaybeError {
    if (value != "high" && value != "low") return Error{"no such level " + value};
    level = value;
    return std::nullopt;
  });
  EXPECT_FALSE(loop);  // a switch is off until given

  EXPECT_FALSE(set.parse({"-loop", "--level=low", "--", "a", "-b"}));
  EXPECT_TRUE(loop);
  EXPECT_EQ(level, "low");
  EXPECT_TRUE(set.endedAtDoubleDash());
  EXPECT_EQ(set.args(), (Words{"a", "-b"}));
  // The same set is parsed again, and the double-dash mark starts afresh each time. Here "a" has
  // already ended the flags, so the "--" after it is a plain word and stays in args().
  EXPECT_FALSE(set.parse({"-level", "high", "a", "--"}));
  EXPECT_FALSE(set.endedAtDoubleDash());
  EXPECT_EQ(set.args(), (Words{"a", "--"}));
  EXPECT_EQ(written, "");

  // Go's words by default: the listing follows the message.
  const MaybeError switchValue = set.parse({"-loop=true"});
  ASSERT_TRUE(switchValue);
  EXPECT_EQ(switchValue->message, "flag takes no value: -loop");
  // The 45 characters are the message line (27), the usage line (14) and the first four of the
  // first flag's entry.
  EXPECT_EQ(written.substr(0, 45), "flag takes no value: -loop\nUsage of own:\n  -l");
  const MaybeError refused = set.parse({"-level", "mid"});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, "invalid value \"mid\" for flag -level: no such level mid");

  set.setOutput({});
  // Fields are joined by single spaces, so an empty one shows up as two spaces in a row or a
  // trailing one. The leading digit is the numeric value of the kind: reordering FlagFault's kinds
  // would change the expected texts. For "-level=mid" the parts are the word as typed, the name
  // level, the value mid and the setter's reason.
  set.setMessages([](const FlagFault& fault) {
    return std::to_string(static_cast<int>(fault.kind)) + " " + fault.word + " " + fault.name +
           " " + fault.value + " " + fault.reason;
  });
  const struct {
    Words args;
    std::string message;
  } cases[] = {
      {{"---x=1"}, "0 ---x=1 -x  "},
      {{"-h"}, "1 -h h  "},
      {{"--other=7"}, "2 --other=7 other 7 "},
      {{"-loop=0"}, "3 -loop=0 loop 0 "},
      {{"-level"}, "5 -level level  "},
      {{"-level=mid"}, "6 -level=mid level mid no such level mid"},
  };
  for (const auto& c : cases) {
    const MaybeError error = set.parse(c.args);
    ASSERT_TRUE(error) << c.message;
    EXPECT_EQ(error->message, c.message);
  }
}

TEST(FlagSetDeathTest, RedefiningAFlagIsAProgrammingError) {
  std::string first, second;
  FlagSet set("demo");
  set.stringVar(&first, "name", "", "");
  // EXPECT_DEATH runs its statement in a child process and matches the pattern against what that
  // process writes to stderr, so the set here still holds just the first flag when the next line
  // runs.
  EXPECT_DEATH(set.stringVar(&second, "name", "", ""), "demo flag redefined: name");
  EXPECT_DEATH(set.stringVar(&second, "-dash", "", ""), "flag \"-dash\" begins with -");
  EXPECT_DEATH(set.stringVar(&second, "a=b", "", ""), "flag \"a=b\" contains =");
}

}  // namespace
}  // namespace forgeloom
