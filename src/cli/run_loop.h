#pragma once
// The run command's loop: its flags as the settings of every pass, its poll as the pause after
// each (0: none), and the events as console lines.

#include <functional>
#include <memory>
#include <string>

#include "cli/environment_settings.h"
#include "cli/run_options.h"
#include "worker/work_loop.h"

namespace forgeloom {

// Takes one whole line, without its line feed.
using LineSink = std::function<void(const std::string& line)>;

// `makeRunner` builds the chain runner (the loop puts its layers over it); `say` gets every line,
// its control characters escaped. The energy store is the working folder's, opened at the start
// and only with energy recording on. `observer` (the metrics) sees the loop beside the lines.
std::unique_ptr<WorkLoop> newRunLoop(const RunOptions& options,
                                     const EnvironmentSettings& environment,
                                     PassRunnerFactory makeRunner, LineSink say,
                                     std::shared_ptr<LoopObserver> observer = nullptr);

// The first line of the run command.
std::string runBanner(const RunOptions& options);

}  // namespace forgeloom
