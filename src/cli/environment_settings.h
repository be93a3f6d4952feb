#pragma once
// The settings that the written flag sets leave out, read from the environment: a service's
// environment file, a systemd unit or a shell sets them beside the flags. Both commands read
// them the same way, and a bad value ends the command before anything is touched.
//
//   FORGELOOM_METRICS_ADDR   where the metrics are served (run; serve answers /metrics itself)
//   FORGELOOM_CONFIRM_WAIT   longest wait for a transaction's block; 0 confirms nothing (1m)
//   FORGELOOM_CONFIRM_PAUSE  pause between two asks for a transaction's block, above 0 (1s)
//   FORGELOOM_START_LOOP     serve starts its loop once it listens (a boolean word; off)
//   FORGELOOM_PIPELINE       many orders per block: the worker signs with the sequences it keeps
//                            and sends each order's submit right after its commit, without
//                            waiting for blocks (a boolean word; off: one order at a time)
//   FORGELOOM_PIPELINE_RUNS  chain program runs in flight at once in that mode, 2 to 32 (3)

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "worker/defaults.h"

namespace forgeloom {

struct EnvironmentSettings {
  std::string metricsAddress;  // empty: no metrics server
  std::chrono::milliseconds confirmWait{std::chrono::minutes(1)};
  std::chrono::milliseconds confirmPause{std::chrono::seconds(1)};
  bool startLoop = false;
  bool pipeline = false;
  int pipelineRuns = defaults::kPipelineRuns;
};

// Gives a variable's value, or none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
std::optional<std::string> processEnvironment(const char* name);

// A variable set to the empty text counts as not set. The error names the variable and says
// what it takes.
std::variant<EnvironmentSettings, Error> readEnvironmentSettings(
    const EnvironmentLookup& lookup = processEnvironment);

}  // namespace forgeloom
