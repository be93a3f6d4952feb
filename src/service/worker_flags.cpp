#include "service/worker_flags.h"

#include "cli/run_options.h"

namespace forgeloom {

MaybeError checkWorkerFlags(const std::vector<std::string>& command) {
  if (command.empty() || command.front() != "run") return std::nullopt;
  RunOptions options;
  return parseRunOptions(std::vector<std::string>(command.begin() + 1, command.end()), options);
}

}  // namespace forgeloom
