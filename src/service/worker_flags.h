#pragma once
// The worker's flags, checked when the service is installed: a command whose flags do not parse
// would fail at every start of the service, and the service manager would go through its restart
// actions for nothing.

#include <string>
#include <vector>

#include "base/error.h"

namespace forgeloom {

// Parses the flags of `command` ("run" or "serve" and its flags) as the command itself will, with
// the same flag set: the parser's error, which it has written with its help listing to standard
// error, or nothing.
MaybeError checkWorkerFlags(const std::vector<std::string>& command);

}  // namespace forgeloom
