#include "cli/run_command.h"

#include <cstdlib>
#include <memory>
#include <thread>

#include "chain/runner.h"
#include "cli/headless_worker.h"
#include "cli/run_options.h"
#include "energy/state_lock.h"
#include "metrics/build_info.h"
#include "metrics/metrics_server.h"
#include "metrics/observed_runner.h"
#include "metrics/status_metrics.h"
#include "platform/console.h"

namespace forgeloom {

namespace {

// The listen address of the metrics server, from the environment (a service's environment
// file sets it); empty when none is named.
std::string metricsAddress() {
  const char* addr = std::getenv("FORGELOOM_METRICS_ADDR");
  return addr == nullptr ? std::string() : std::string(addr);
}

}  // namespace

MaybeError cmdRun(const std::vector<std::string>& args) {
  RunOptions options;
  if (MaybeError error = parseRunOptions(args, options)) return error;
  // With energy on this process rewrites the folder's energy state file, so it must be the only
  // one that does; with energy off it never writes the file and needs no lock.
  EnergyStateLock stateLock;
  if (options.energy) {
    stateLock = lockEnergyState(".");
    if (stateLock.error) return stateLock.error;
  }
  const auto metrics = std::make_shared<MetricsRegistry>(std::string(buildVersion()));
  const ConnectionSettings connection{options.home, options.node, options.chainId};
  // Shared with the metrics server's thread, which reads its figures for as long as it serves.
  const auto worker = std::make_shared<HeadlessWorker>(
      std::move(options), newObservedRunner(newRunner(connection), metrics),
      [](const std::string& line) { platform::writeStdout(line + "\n"); });
  // A metrics address that cannot be listened on ends the command before any chain run, as a
  // listen failure ends serve: a supervisor shows the error instead of a worker nobody watches.
  if (const std::string addr = metricsAddress(); !addr.empty()) {
    if (MaybeError failed = serveMetricsInBackground(
            metrics, [worker] { return metricsSnapshotOf(worker->statusSnapshot()); }, addr)) {
      return Error{"FORGELOOM_METRICS_ADDR: " + failed->message};
    }
  }
  worker->banner();
  for (;;) {
    worker->pass();
    const std::chrono::nanoseconds poll = worker->options().poll;
    if (poll > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(poll);
  }
}

}  // namespace forgeloom
