#pragma once
// `forgeloom run`: the headless worker.

#include <string>
#include <vector>

#include "base/error.h"

namespace forgeloom {

// Parses the "run" flags, then polls and works orders for ever. Returns only when flag
// parsing fails, with the parser's error.
MaybeError cmdRun(const std::vector<std::string>& args);

}  // namespace forgeloom
