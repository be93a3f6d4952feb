#pragma once
// The options of `forgeloom serve`, read from its flags.

#include <string>
#include <vector>

#include "base/error.h"

namespace forgeloom {

struct ServeOptions {
  std::string http;  // the dashboard's listen address
  std::string home;
  std::string worker;
  std::string node;
  std::string chainId;
};

// Parses `args` with the "serve" flag set. On failure the parser has already written the
// message and the help listing to standard error.
MaybeError parseServeOptions(const std::vector<std::string>& args, ServeOptions& options);

}  // namespace forgeloom
