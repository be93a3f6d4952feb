/*
 * Feeds sets of variables to the settings reader through a lookup function, so the process
 * environment is never touched. The reader gives back either complete settings or an Error whose
 * message starts with the name of the variable at fault. The tests cover the defaults, the
 * accepted syntax with its limits, and the refused values.
 */
#include "cli/environment_settings.h"

#include <gtest/gtest.h>

#include <map>

namespace forgeloom {
namespace {

using namespace std::chrono_literals;
using Variables = std::map<std::string, std::string>;

// The lookup keeps an unset variable (nullopt) apart from one set to an empty string, so the
// reader itself has to treat the two alike.
std::variant<EnvironmentSettings, Error> readFrom(const Variables& variables) {
  return readEnvironmentSettings([&](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  });
}

TEST(EnvironmentSettings, UnsetOrEmptyVariablesGiveTheDefaults) {
  for (const Variables& variables : {Variables{}, Variables{{"FORGELOOM_CONFIRM_WAIT", ""},
                                                            {"FORGELOOM_CONFIRM_PAUSE", ""},
                                                            {"FORGELOOM_START_LOOP", ""},
                                                            {"FORGELOOM_PIPELINE", ""},
                                                            {"FORGELOOM_PIPELINE_RUNS", ""},
                                                            {"FORGELOOM_METRICS_ADDR", ""}}}) {
    const auto read = readFrom(variables);
    // The alternative is checked first because std::get throws when the variant holds an Error.
    ASSERT_TRUE(std::holds_alternative<EnvironmentSettings>(read));
    const auto& settings = std::get<EnvironmentSettings>(read);
    EXPECT_EQ(settings.confirmWait, 1min);
    EXPECT_EQ(settings.confirmPause, 1s);
    EXPECT_FALSE(settings.startLoop);
    EXPECT_FALSE(settings.pipeline);
    EXPECT_EQ(settings.pipelineRuns, 3);
    EXPECT_EQ(settings.metricsAddress, "");
  }
}

TEST(EnvironmentSettings, ValuesAreReadInTheirSyntax) {
  // A wait of "0" needs no unit, a fraction such as 1.5s becomes 1500 ms, and 32 is the highest
  // number of runs allowed. Both "true" and "1" turn a switch on.
  const auto read = readFrom({{"FORGELOOM_CONFIRM_WAIT", "0"},
                              {"FORGELOOM_CONFIRM_PAUSE", "1.5s"},
                              {"FORGELOOM_START_LOOP", "true"},
                              {"FORGELOOM_PIPELINE", "1"},
                              {"FORGELOOM_PIPELINE_RUNS", "32"},
                              {"FORGELOOM_METRICS_ADDR", "127.0.0.1:9464"}});
  ASSERT_TRUE(std::holds_alternative<EnvironmentSettings>(read));
  const auto& settings = std::get<EnvironmentSettings>(read);
  EXPECT_EQ(settings.confirmWait, 0ms);  // confirms nothing
  EXPECT_EQ(settings.confirmPause, 1500ms);
  EXPECT_TRUE(settings.startLoop);
  EXPECT_TRUE(settings.pipeline);
  EXPECT_EQ(settings.pipelineRuns, 32);
  EXPECT_EQ(settings.metricsAddress, "127.0.0.1:9464");
}

// A pause of nothing would ask the chain back to back; a negative wait, a number without a unit
// and words the switch does not take are refused, each naming its variable.
TEST(EnvironmentSettings, BadValuesAreErrorsNamingTheVariable) {
  // Values sit close to the limits: 1 and 33 are just outside 2 to 32, and 100us is a duration but
  // shorter than 1ms. A bare "0" passes for the wait but not for the pause, and a bare "5" fails
  // even for the wait because it has no unit. "4x" is refused, not read as 4. Where the full text
  // of a variable's message is already given, later rows stop after the value.
  const std::pair<Variables, std::string> cases[] = {
      {{{"FORGELOOM_CONFIRM_PAUSE", "0"}},
       "FORGELOOM_CONFIRM_PAUSE: invalid value \"0\" (a duration of at least 1ms, such as 1s or "
       "500ms)"},
      {{{"FORGELOOM_CONFIRM_PAUSE", "-1s"}}, "FORGELOOM_CONFIRM_PAUSE: invalid value \"-1s\""},
      {{{"FORGELOOM_CONFIRM_PAUSE", "100us"}}, "FORGELOOM_CONFIRM_PAUSE: invalid value \"100us\""},
      {{{"FORGELOOM_CONFIRM_WAIT", "5"}},
       "FORGELOOM_CONFIRM_WAIT: invalid value \"5\" (a duration such as 1m or 30s, 0 for no "
       "wait)"},
      {{{"FORGELOOM_CONFIRM_WAIT", "-1m"}}, "FORGELOOM_CONFIRM_WAIT: invalid value \"-1m\""},
      {{{"FORGELOOM_START_LOOP", "yes"}}, "FORGELOOM_START_LOOP: invalid value \"yes\""},
      {{{"FORGELOOM_PIPELINE", "on"}}, "FORGELOOM_PIPELINE: invalid value \"on\""},
      // One run would leave no room to look for blocks beside the broadcasts.
      {{{"FORGELOOM_PIPELINE_RUNS", "1"}},
       "FORGELOOM_PIPELINE_RUNS: invalid value \"1\" (a whole number from 2 to 32)"},
      {{{"FORGELOOM_PIPELINE_RUNS", "33"}}, "FORGELOOM_PIPELINE_RUNS: invalid value \"33\""},
      {{{"FORGELOOM_PIPELINE_RUNS", "4x"}}, "FORGELOOM_PIPELINE_RUNS: invalid value \"4x\""},
  };
  for (const auto& [variables, message] : cases) {
    SCOPED_TRACE(message);
    const auto read = readFrom(variables);
    ASSERT_TRUE(std::holds_alternative<Error>(read));
    // rfind with position 0 can match at the start alone, so this is a prefix test and shortened
    // messages pass.
    EXPECT_EQ(std::get<Error>(read).message.rfind(message, 0), 0u) << std::get<Error>(read).message;
  }
}

}  // namespace
}  // namespace forgeloom
