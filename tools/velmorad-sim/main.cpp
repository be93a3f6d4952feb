// velmorad-sim: a simulated chain program for demos and end-to-end runs of forgeloom. Put it
// first on PATH under the name "velmorad".
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "platform/console.h"
#include "sim_environment.h"

int main(int argc, char** argv) {
  using namespace forgeloom;
  sim::SimEnvironment env;
  env.nowMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  env.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  if (std::optional<std::string> home = sim::homeFromEnvironment()) env.homeFromEnvironment = *home;

  // On Windows the words come from the wide command line, so a home path keeps every character.
  const std::vector<std::string> args = platform::commandLineWords(argc, argv);
  const sim::SimOutcome outcome = sim::runSim(args, env);
  if (!outcome.out.empty()) platform::writeStdout(outcome.out);
  if (!outcome.err.empty()) platform::writeStderr(outcome.err);
  return outcome.exitStatus;
}
