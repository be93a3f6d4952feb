#include "service/worker_flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace forgeloom {
namespace {

using Words = std::vector<std::string>;

// What `run` or `serve` itself would refuse at the service's every start is refused at install,
// with the flag parser's own error.
TEST(WorkerFlags, AWorkerWhoseFlagsDoNotParseIsRefusedWithTheFlagError) {
  const struct {
    Words command;
    std::string error;  // empty: accepted
  } cases[] = {
      {{"run", "-home", "C:\\velmora %WINDIR% home", "-poll", "30s"}, ""},
      {{"run"}, ""},
      {{"run", "-poll", "banana"}, "invalid value \"banana\" for flag -poll: parse error"},
      {{"run", "-bogus"}, "flag provided but not defined: -bogus"},
      {{"run", "-home"}, "flag needs an argument: -home"},
      {{"serve", "-http", "127.0.0.1:8900", "-home", "C:\\velmora"}, ""},
      {{"serve", "-start-loop"}, "flag provided but not defined: -start-loop"},
      {{"serve", "-poll", "5s"}, "flag provided but not defined: -poll"},
  };
  for (const auto& c : cases) {
    const MaybeError checked = checkWorkerFlags(c.command);
    if (c.error.empty()) {
      EXPECT_FALSE(checked) << checked->message;
    } else {
      ASSERT_TRUE(checked) << c.error;
      EXPECT_EQ(checked->message, c.error);
    }
  }
}

}  // namespace
}  // namespace forgeloom
