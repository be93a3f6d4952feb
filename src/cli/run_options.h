#pragma once
// The options of `forgeloom run`, read from its flags.

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

namespace forgeloom {

struct RunOptions {
  std::string home;
  std::string worker;
  std::string cap;
  std::string stake;
  std::chrono::nanoseconds poll{};
  std::string node;
  std::string chainId;
  std::string fees;
  bool energy = true;
};

// Parses `args` with the "run" flag set. On failure the parser has already written the
// message and the help listing to standard error.
MaybeError parseRunOptions(const std::vector<std::string>& args, RunOptions& options);

}  // namespace forgeloom
