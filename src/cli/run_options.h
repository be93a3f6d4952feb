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
  // How long a transaction's block is waited for at most; zero or less confirms none.
  std::chrono::nanoseconds confirmWait{};
  // The pause between two asks for a transaction's block.
  std::chrono::nanoseconds confirmPause{};
};

// Parses `args` with the "run" flag set. On failure the parser has already written the
// message and the help listing to standard error.
MaybeError parseRunOptions(const std::vector<std::string>& args, RunOptions& options);

}  // namespace forgeloom
