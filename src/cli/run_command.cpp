#include "cli/run_command.h"

#include <memory>
#include <variant>

#include "base/text.h"
#include "chain/runner.h"
#include "cli/console_lines.h"
#include "cli/environment_settings.h"
#include "cli/run_loop.h"
#include "cli/run_options.h"
#include "cli/stop_requests.h"
#include "metrics/build_info.h"
#include "metrics/metrics_server.h"
#include "metrics/observed_runner.h"
#include "metrics/status_metrics.h"

namespace forgeloom {

namespace {

void say(const std::string& line) {
  sayLine(line);
}

}  // namespace

MaybeError cmdRun(const std::vector<std::string>& args) {
  RunOptions options;
  if (MaybeError error = parseRunOptions(args, options)) return error;
  auto read = readEnvironmentSettings();
  if (const Error* bad = std::get_if<Error>(&read)) return *bad;
  const EnvironmentSettings& environment = std::get<EnvironmentSettings>(read);
  const auto metrics = std::make_shared<MetricsRegistry>(std::string(buildVersion()));
  // Shared with the metrics server's thread, which reads its figures for as long as it serves.
  const std::shared_ptr<WorkLoop> loop = newRunLoop(
      options, environment,
      [metrics](const ConnectionSettings& c) { return newObservedRunner(newRunner(c), metrics); },
      say, metrics->loopObserver());
  // Everything the command line and the environment can get wrong is checked before the state
  // file is touched. A metrics address that cannot be listened on ends the command before any
  // chain run, as a listen failure ends serve: a supervisor shows the error instead of a worker
  // nobody watches.
  if (const std::string& addr = environment.metricsAddress; !addr.empty()) {
    if (MaybeError failed = serveMetricsInBackground(
            metrics, [loop] { return metricsSnapshotOf(loop->currentFigures()); }, addr)) {
      return Error{"FORGELOOM_METRICS_ADDR: " + failed->message};
    }
  }
  // With energy on this process rewrites the folder's energy state file, so it must be the only
  // one that does; with energy off it never reads, locks or writes the file.
  const StoreOpening store = loop->openStore();
  if (store.refused) return store.refused;
  say(runBanner(options));
  if (store.setAsideLine) say(escapeControls(*store.setAsideLine));
  if (store.ledgerAsideLine) say(escapeControls(*store.ledgerAsideLine));

  // The first termination request lets the order in flight finish; a second ends at once.
  takeOverFirstStopRequest();
  (void)loop->start();
  const int signalNumber = waitForStopRequest();
  finishAndExit(*loop, signalNumber);
}

}  // namespace forgeloom
