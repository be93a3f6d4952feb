#pragma once
// `forgeloom serve`: the local web dashboard.

#include <string>
#include <vector>

#include "base/error.h"

namespace forgeloom {

// Parses the "serve" flags, builds the dashboard, prints the banner and serves HTTP. Returns
// only with an error: the flag parser's, the listener's, or the one that ended serving.
MaybeError cmdServe(const std::vector<std::string>& args);

}  // namespace forgeloom
