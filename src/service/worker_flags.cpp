/*
 * Runs a worker command's flags through the parser its first word selects, keeping only the error.
 */
#include "service/worker_flags.h"

#include "cli/run_options.h"
#include "cli/serve_options.h"

namespace forgeloom {

MaybeError checkWorkerFlags(const std::vector<std::string>& command) {
  if (command.empty()) return std::nullopt;
  // The command word is no flag; the empty check above keeps begin() + 1 valid.
  const std::vector<std::string> flags(command.begin() + 1, command.end());
  if (command.front() == "run") {
    RunOptions options;
    return parseRunOptions(flags, options);
  }
  if (command.front() == "serve") {
    ServeOptions options;
    return parseServeOptions(flags, options);
  }
  return std::nullopt;
}

}  // namespace forgeloom
