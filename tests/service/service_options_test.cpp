/*
 * Checks both directions of the service command line: parseServiceOptions reads words into either
 * ServiceOptions or an Error, and serviceRunWords writes options back into words. Words before the
 * first "--" set the service itself, and those after it go to the worker unchanged. The parser's
 * second argument says whether a worker command is expected at all. The round-trip tests feed the
 * writer's words straight to the parser, so the two must change together. The tables of bad input
 * compare whole messages, so rewording an error means updating its row here.
 */
#include "service/service_options.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace forgeloom {
namespace {

using Words = std::vector<std::string>;

// The three flags mix the accepted spellings: one dash or two, and the value either after "=" or
// as the next word.
TEST(ServiceOptions, TheServiceFlagsComeBeforeTheWorkersCommand) {
  const auto parsed =
      parseServiceOptions({"--name", "night", "-log-max-bytes=4096", "--log-files", "2", "--",
                           "serve", "-http", "127.0.0.1:8901", "--", "-start-loop"},
                          true);
  // An ASSERT, because std::get on the other alternative would throw instead of reporting a failed
  // check.
  ASSERT_TRUE(std::holds_alternative<ServiceOptions>(parsed));
  const auto& options = std::get<ServiceOptions>(parsed);
  EXPECT_EQ(options.name, "night");
  EXPECT_EQ(options.log.maxBytes, 4096u);
  EXPECT_EQ(options.log.files, 2);
  // Everything after the first "--" is the worker's, a later "--" included.
  EXPECT_EQ(options.command, (Words{"serve", "-http", "127.0.0.1:8901", "--", "-start-loop"}));
}

TEST(ServiceOptions, DefaultsAreTheNameForgeloomAndFiveFilesOfTenMebibytes) {
  const auto parsed = parseServiceOptions({"--", "run"}, true);
  ASSERT_TRUE(std::holds_alternative<ServiceOptions>(parsed));
  const auto& options = std::get<ServiceOptions>(parsed);
  EXPECT_EQ(options.name, "forgeloom");
  // 10u << 20 is 10 * 1048576 = 10485760 bytes.
  EXPECT_EQ(options.log.maxBytes, 10u << 20);
  EXPECT_EQ(options.log.files, 5);
}

TEST(ServiceOptions, BadWordsAreRefusedWithWhatIsWrong) {
  // Unknown flags are reported with one dash however they were typed, so "--home" comes back as
  // -home. Two dashes at most count as the prefix: "---name" leaves "-name", which is reported as
  // --name.
  const std::string unknown =
      " (the service's own flags are --name, --log-max-bytes, --log-files and --start-loop; the "
      "worker's flags follow \"-- run\" or \"-- serve\")";
  // The rows on either side of this rule: an empty name, 81 characters where 80 is the limit, a
  // space, a backslash, and a dot in first place, which is refused although a dot is allowed
  // further on.
  const std::string nameRule = "a service name is 1 to 80 letters, digits, '-', '_' or '.', not ";
  const struct {
    Words args;
    // False stands for uninstall, where even a well-formed worker command is an error.
    bool withCommand;
    std::string says;
  } cases[] = {
      {{}, true, "name the worker's command after \"--\": -- run [flags] or -- serve [flags]"},
      {{"--", "dance"},
       true,
       "name the worker's command after \"--\": -- run [flags] or -- serve [flags]"},
      {{"run"}, true, "unexpected \"run\": the worker's command follows \"--\""},
      {{"--name", "x", "run"}, true, "unexpected \"run\": the worker's command follows \"--\""},
      {{"-", "--", "run"}, true, "unexpected \"-\": the worker's command follows \"--\""},
      {{"--name"}, true, "flag needs an argument: -name"},
      {{"--name", "--", "run"},
       true,  // "--" is the name: a value is the next word, whatever it is
       "unexpected \"run\": the worker's command follows \"--\""},
      {{"--name", "a b", "--", "run"}, true, nameRule + "\"a b\""},
      {{"--name", "a\\b", "--", "run"}, true, nameRule + "\"a\\b\""},
      {{"--name", ".hidden", "--", "run"}, true, nameRule + "\".hidden\""},
      {{"--name=", "--", "run"}, true, nameRule + "\"\""},
      {{"--name", std::string(81, 'x'), "--", "run"},
       true,
       nameRule + "\"" + std::string(81, 'x') + "\""},
      {{"--log-max-bytes", "1023", "--", "run"},
       true,
       "--log-max-bytes takes a number of bytes from 1024 to 2^40, not \"1023\""},
      {{"--log-max-bytes", "10MiB", "--", "run"},
       true,
       "--log-max-bytes takes a number of bytes from 1024 to 2^40, not \"10MiB\""},
      {{"--log-files", "0", "--", "run"},
       true,
       "--log-files takes a number from 1 to 100, not \"0\""},
      {{"-log-files=-3", "--", "run"},
       true,
       "--log-files takes a number from 1 to 100, not \"-3\""},
      {{"--home", "C:\\v", "--", "run"}, true, "unknown service flag -home" + unknown},
      {{"--home=C:\\v", "--", "run"}, true, "unknown service flag -home" + unknown},
      {{"---name", "x", "--", "run"}, true, "unknown service flag --name" + unknown},
      {{"-h", "--", "run"}, true, "unknown service flag -h" + unknown},
      {{"--", "run"}, false, "uninstall takes no worker command"},
      {{"--start-loop", "--", "run"},
       true,
       "--start-loop is for serve: run starts its loop itself"},
      {{"--start-loop=1", "--", "serve"}, true, "unknown service flag -start-loop" + unknown},
      {{"--start-loop=true", "--", "serve"}, true, "unknown service flag -start-loop" + unknown},
  };
  for (const auto& c : cases) {
    const auto parsed = parseServiceOptions(c.args, c.withCommand);
    // Stops at the first row that parses, since there is no message to compare; the expected text
    // names the row in the output.
    ASSERT_TRUE(std::holds_alternative<Error>(parsed)) << c.says;
    EXPECT_EQ(std::get<Error>(parsed).message, c.says);
  }
}

TEST(ServiceOptions, TheInstalledWordsParseBackToTheSameOptions) {
  ServiceOptions options;
  options.name = "w_2.b-c";
  // Both values differ from the defaults of 10 MiB and 5 files, so they survive the round trip
  // only if they are written out.
  options.log = {2048, 3};
  // The home has a space and ends in a backslash, which quoting can easily damage; here the words
  // stay separate strings and must come back unchanged.
  options.command = {"run", "-home", "C:\\velmora home\\", "-poll", "1s"};
  const Words words = serviceRunWords(options);
  const auto parsed = parseServiceOptions(words, true);
  ASSERT_TRUE(std::holds_alternative<ServiceOptions>(parsed));
  const auto& back = std::get<ServiceOptions>(parsed);
  EXPECT_EQ(back.name, options.name);
  EXPECT_EQ(back.log.maxBytes, 2048u);
  EXPECT_EQ(back.log.files, 3);
  EXPECT_EQ(back.command, options.command);
  // A serve service that starts its loop: the service's own switch, before the worker's words.
  ServiceOptions starting;
  starting.startLoop = true;
  starting.command = {"serve", "-http", "127.0.0.1:8900"};
  // The name is written even when it is the default, while the untouched log limits are left out.
  EXPECT_EQ(serviceRunWords(starting), (Words{"--name", "forgeloom", "--start-loop", "--", "serve",
                                              "-http", "127.0.0.1:8900"}));
  const auto startingBack = parseServiceOptions(serviceRunWords(starting), true);
  ASSERT_TRUE(std::holds_alternative<ServiceOptions>(startingBack));
  EXPECT_TRUE(std::get<ServiceOptions>(startingBack).startLoop);
  EXPECT_EQ(std::get<ServiceOptions>(startingBack).command, starting.command);
  // The defaults are not written out.
  ServiceOptions plain;
  plain.command = {"run"};
  EXPECT_EQ(serviceRunWords(plain), (Words{"--name", "forgeloom", "--", "run"}));
}

// The service manager expands %NAME% in the command line it starts: no word of the installed line
// may hold a percent sign, and the service still gets the operator's words as given.
TEST(ServiceOptions, APercentSignReachesTheServiceAsTheOperatorWroteIt) {
  ServiceOptions options;
  // One word with a percent sign inside, one that is nothing else, and an empty one at the end,
  // which must not get lost.
  options.command = {"run", "-home", "C:\\velmora %WINDIR% home", "-worker", "%", "-fees", ""};
  const Words words = serviceRunWords(options);
  // The whole command moves into --command-hex, not just the words with a percent sign, and no
  // "--" follows. Each word is its bytes in hexadecimal closed by 00: "run" is 72 75 6e 00 and "%"
  // is 25 00. Because 00 ends a word rather than separating two, the empty last word still shows
  // up as a lone 00.
  EXPECT_EQ(words, (Words{"--name", "forgeloom", "--command-hex",
                          "72756e00"
                          "2d686f6d6500"
                          "433a5c76656c6d6f7261202557494e4449522520686f6d6500"
                          "2d776f726b657200"
                          "2500"
                          "2d6665657300"
                          "00"}));
  const auto parsed = parseServiceOptions(words, true);
  ASSERT_TRUE(std::holds_alternative<ServiceOptions>(parsed));
  EXPECT_EQ(std::get<ServiceOptions>(parsed).command, options.command);
}

TEST(ServiceOptions, AWorkerCommandInHexadecimalIsWholeAndGivenOnce) {
  // Damaged input of every kind below gets this one message, whether the last word lacks its 00, a
  // digit is missing or wrong, or the value is empty.
  const std::string hexRule = "--command-hex takes the worker's words in hexadecimal";
  const struct {
    // The "da", "nce" row is sound hexadecimal, so it passes decoding and fails later, on the same
    // check that a first word "dance" after "--" fails: the command must be run or serve.
    Words args;
    bool withCommand;
    std::string says;
  } cases[] = {
      {{"--command-hex", "72756e"}, true, hexRule},    // the word is not ended
      {{"--command-hex", "72756e0"}, true, hexRule},   // half a byte
      {{"--command-hex", "7275zz00"}, true, hexRule},  // not a digit
      {{"--command-hex", ""}, true, hexRule},          // nothing
      {{"--command-hex", "6461006e636500"},
       true,  // "da", "nce"
       "name the worker's command after \"--\": -- run [flags] or -- serve [flags]"},
      {{"--command-hex", "72756e00", "--", "run"},
       true,
       "the worker's command is given twice: --command-hex and \"--\""},
      {{"--command-hex", "72756e00"}, false, "uninstall takes no worker command"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseServiceOptions(c.args, c.withCommand);
    ASSERT_TRUE(std::holds_alternative<Error>(parsed)) << c.says;
    EXPECT_EQ(std::get<Error>(parsed).message, c.says);
  }
}

}  // namespace
}  // namespace forgeloom
