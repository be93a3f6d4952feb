#include "cli/run_command.h"

#include <cstdlib>
#include <memory>

#include "base/text.h"
#include "chain/runner.h"
#include "cli/run_loop.h"
#include "cli/run_options.h"
#include "cli/stop_requests.h"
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

void say(const std::string& line) {
  platform::writeStdout(line + "\n");
}

}  // namespace

MaybeError cmdRun(const std::vector<std::string>& args) {
  RunOptions options;
  if (MaybeError error = parseRunOptions(args, options)) return error;
  const auto metrics = std::make_shared<MetricsRegistry>(std::string(buildVersion()));
  // Shared with the metrics server's thread, which reads its figures for as long as it serves.
  const std::shared_ptr<WorkLoop> loop = newRunLoop(
      options,
      [metrics](const ConnectionSettings& c) { return newObservedRunner(newRunner(c), metrics); },
      say, metrics->loopObserver());
  // Everything the command line and the environment can get wrong is checked before the state
  // file is touched. A metrics address that cannot be listened on ends the command before any
  // chain run, as a listen failure ends serve: a supervisor shows the error instead of a worker
  // nobody watches.
  if (const std::string addr = metricsAddress(); !addr.empty()) {
    if (MaybeError failed = serveMetricsInBackground(
            metrics, [loop] { return metricsSnapshotOf(loop->status()); }, addr)) {
      return Error{"FORGELOOM_METRICS_ADDR: " + failed->message};
    }
  }
  // With energy on this process rewrites the folder's energy state file, so it must be the only
  // one that does; with energy off it never reads, locks or writes the file.
  const StoreOpening store = loop->openStore();
  if (store.refused) return store.refused;
  say(runBanner(options));
  if (store.setAsideLine) say(escapeControls(*store.setAsideLine));
  if (store.stateRead) say(energyAtStartLine(loop->status()));

  // The first termination request lets the order in flight finish; a second ends at once.
  takeOverFirstStopRequest();
  (void)loop->start();
  const int signalNumber = waitForStopRequest();
  finishAndExit(*loop, signalNumber, say);
}

}  // namespace forgeloom
