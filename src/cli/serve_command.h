#pragma once
// `forgeloom serve`: the local web dashboard.

#include <string>
#include <vector>

#include "base/error.h"

namespace forgeloom {

// What the Windows service adds to the command line's flags.
struct ServeExtras {
  bool startLoop = false;  // start the work loop once the dashboard listens
};

// Parses the "serve" flags, builds the dashboard, prints the banner and serves HTTP. Returns
// only with an error: the flag parser's, the environment's (environment_settings.h), the
// listener's, or the one that ended serving.
MaybeError cmdServe(const std::vector<std::string>& args, const ServeExtras& extras = {});

}  // namespace forgeloom
