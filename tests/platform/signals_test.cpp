#include "platform/signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "support/temp_path.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <csignal>

#include "platform/signals_win32.h"
#endif

namespace forgeloom::platform {
namespace {

#ifdef _WIN32
// Ctrl-C, Ctrl-Break, closing the console and the system's shutdown stop the worker, the last
// two at once (the system will not wait); another user's sign-out, which reaches every session's
// console programs, does not, and it is handled so that the default handler does not end the
// process either.
TEST(ConsoleEvents, WhichEventsStopTheWorker) {
  struct Case {
    DWORD event;
    bool handled;
    int stopSignal;
    bool urgent;
  };
  const Case cases[] = {
      {CTRL_C_EVENT, true, SIGINT, false},     {CTRL_BREAK_EVENT, true, SIGBREAK, false},
      {CTRL_CLOSE_EVENT, true, SIGTERM, true}, {CTRL_SHUTDOWN_EVENT, true, SIGTERM, true},
      {CTRL_LOGOFF_EVENT, true, 0, false},     {42, false, 0, false},
  };
  for (const Case& c : cases) {
    const ConsoleEventAction action = consoleEventAction(c.event);
    EXPECT_EQ(action.handled, c.handled) << c.event;
    EXPECT_EQ(action.stopSignal, c.stopSignal) << c.event;
    EXPECT_EQ(action.urgent, c.urgent) << c.event;
  }
}
#else
// The worker ignores SIGPIPE; the chain program must not inherit that, or a chain program
// writing into a closed pipe of its own would carry on instead of ending.
TEST(BrokenPipesDeathTest, IgnoredByTheWorkerButNotByItsChildren) {
  EXPECT_EXIT(
      {
        ignoreBrokenPipes();
        const ProcessResult result = runProcess(testing::hostPath(FORGELOOM_TEST_CHILD),
                                                {"broken-pipe"}, std::chrono::minutes(1));
        std::_Exit(result.outcome.text == "signal: broken pipe" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace forgeloom::platform
