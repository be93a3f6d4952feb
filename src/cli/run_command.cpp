#include "cli/run_command.h"

#include <thread>

#include "chain/runner.h"
#include "cli/headless_worker.h"
#include "cli/run_options.h"
#include "energy/state_lock.h"
#include "platform/console.h"

namespace forgeloom {

MaybeError cmdRun(const std::vector<std::string>& args) {
  RunOptions options;
  if (MaybeError error = parseRunOptions(args, options)) return error;
  // With energy on this process rewrites the folder's energy state file, so it must be the only
  // one that does; with energy off it never writes the file and needs no lock.
  energyStateLock stateLock;
  if (options.energy) {
    stateLock = lockEnergyState(".");
    if (stateLock.error) return stateLock.error;
  }
  const ConnectionSettings connection{options.home, options.node, options.chainId};
  headlessWorker worker(std::move(options), newRunner(connection),
                        [](const std::string& line) { platform::writeStdout(line + "\n"); });
  worker.banner();
  for (;;) {
    worker.pass();
    const std::chrono::nanoseconds poll = worker.options().poll;
    if (poll > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(poll);
  }
}

}  // namespace forgeloom
