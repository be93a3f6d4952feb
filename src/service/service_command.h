#pragma once
// `forgeloom service install|uninstall|run`: the worker as a Windows service. On other systems
// the word is unknown: the usage text and status 2.

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace forgeloom {

// Runs the worker command ("run" or "serve" and its flags) until it ends; `startLoop`: serve
// starts its loop once it listens.
using WorkerCommand =
    std::function<MaybeError(const std::vector<std::string>& words, bool startLoop)>;

// The words after "service"; gives the exit status.
int cmdService(const std::vector<std::string>& args, const WorkerCommand& worker);

}  // namespace forgeloom
