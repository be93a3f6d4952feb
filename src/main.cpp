// forgeloom: a provider client for the velmora work market.
// The first word picks the command; the command's outcome picks the exit status.

#include <string>
#include <vector>

#include "base/text.h"
#include "cli/run_command.h"
#include "cli/serve_command.h"
#include "cli/stop_requests.h"
#include "cli/usage.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "service/service_command.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitCommandError = 1;
constexpr int kExitUsage = 2;

int finish(const forgeloom::MaybeError& error) {
  if (!error) return kExitOk;
  // The message may carry the operator's own text (a listen address, say): escaped, it stays
  // one line and cannot drive the terminal.
  forgeloom::platform::writeStderr("forgeloom: " + forgeloom::escapeControls(error->message) +
                                   "\n");
  return kExitCommandError;
}

}  // namespace

int main(int argc, char** argv) {
  forgeloom::platform::prepareConsole();
  forgeloom::platform::retainFreedMemory();
  // Console lines are for whoever reads them; a reader that went away must not end the loop.
  forgeloom::platform::ignoreBrokenPipes();
  // A stop request (Ctrl-C, SIGTERM, a hangup, the service's stop) ends the process at once, every
  // chain program that is running with it, until a command's loop takes the first request over
  // to finish the order in flight (cli/stop_requests).
  forgeloom::handleTerminationRequests();

  const std::vector<std::string> words = forgeloom::platform::commandLineWords(argc, argv);
  if (words.empty()) {
    forgeloom::platform::writeStdout(forgeloom::kUsageText);
    return kExitUsage;
  }
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  if (words.front() == "run") return finish(forgeloom::cmdRun(rest));
  if (words.front() == "serve") return finish(forgeloom::cmdServe(rest));
  if (words.front() == "service") {
    return forgeloom::cmdService(rest, [](const std::vector<std::string>& command, bool startLoop) {
      const std::vector<std::string> flags(command.begin() + 1, command.end());
      return command.front() == "run" ? forgeloom::cmdRun(flags)
                                      : forgeloom::cmdServe(flags, {startLoop});
    });
  }
  forgeloom::platform::writeStdout(forgeloom::kUsageText);
  return kExitUsage;
}
