#pragma once
// One run of the simulated chain program: the command words and flags in, standard output,
// standard error and the exit status out. Everything the run depends on from outside (the
// clock, pauses, the environment's home) comes in through SimEnvironment, so tests run it in
// process with a clock of their own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace forgeloom::sim {

struct SimEnvironment {
  std::function<std::int64_t()> nowMs;  // wall-clock milliseconds since the Unix epoch
  std::function<void(std::chrono::milliseconds)> sleep;
  // The home for runs that carry no --home (order queries): VELMORAD_SIM_HOME.
  std::string homeFromEnvironment;
};

struct SimOutcome {
  int exitStatus = 0;
  std::string out;
  std::string err;
};

SimOutcome runSim(const std::vector<std::string>& args, const SimEnvironment& env);

}  // namespace forgeloom::sim
