#include "cli/serve_command.h"

#include <optional>
#include <thread>
#include <variant>

#include "base/text.h"
#include "cli/environment_settings.h"
#include "cli/serve_options.h"
#include "cli/stop_requests.h"
#include "dashboard/dashboard.h"
#include "dashboard/routes.h"
#include "http/server.h"
#include "metrics/build_info.h"
#include "metrics/metrics_route.h"
#include "metrics/observed_runner.h"
#include "metrics/status_metrics.h"
#include "platform/console.h"

namespace forgeloom {
namespace {

// An address that leaves the port to the system ("127.0.0.1:" or port 0) is served on the port
// the system chose: a line of its own says which, after the banner that shows the address as
// given.
std::optional<std::string> chosenPortLine(const std::string& flag, const ListenAddress& listening) {
  if (parseListenAddress(flag).address.port != 0) return std::nullopt;
  return "dashboard listening on http://" + flag.substr(0, flag.rfind(':') + 1) +
         std::to_string(listening.port);
}

}  // namespace

MaybeError cmdServe(const std::vector<std::string>& args, const ServeExtras& extras) {
  ServeOptions options;
  if (MaybeError error = parseServeOptions(args, options)) return error;
  auto read = readEnvironmentSettings();
  if (const Error* bad = std::get_if<Error>(&read)) return *bad;
  const EnvironmentSettings& environment = std::get<EnvironmentSettings>(read);
  // A service has nobody to press Start after a reboot.
  const bool startLoop = extras.startLoop || environment.startLoop;

  const auto metrics = std::make_shared<MetricsRegistry>(std::string(buildVersion()));
  DashboardSetup setup;
  setup.home = options.home;
  setup.worker = options.worker;
  setup.node = options.node;
  setup.chainId = options.chainId;
  setup.confirm.bound = environment.confirmWait;
  setup.confirm.pause = environment.confirmPause;
  setup.pipeline = {environment.pipeline, environment.pipelineRuns};
  setup.makeRunner = [metrics](const ConnectionSettings& c) {
    return newObservedRunner(newRunner(c), metrics);
  };
  setup.observer = metrics->loopObserver();
  // Shared with the thread that waits for a termination request.
  const std::shared_ptr<dashboard> d = newDashboard(std::move(setup));
  const MetricsSource loop = [&d] { return metricsSnapshotOf(d->loopFigures()); };
  // The first termination request stops the loop as the Stop button does, lets the order in
  // flight finish and ends the process; a second ends it at once.
  takeOverFirstStopRequest();
  std::thread([d] {
    const int signalNumber = waitForStopRequest();
    finishAndExit(d->loop(), signalNumber);
  }).detach();
  platform::writeStdout(escapeControls("forgeloom GUI v2: http://" + options.http + " (worker=" +
                                       options.worker + " home=" + options.home + ")") +
                        "\n");
  return serveHTTP(
      [&](const ListenAddress& listening) {
        if (const auto line = chosenPortLine(options.http, listening)) {
          platform::writeStdout(escapeControls(*line) + "\n");
        }
        if (startLoop) d->startLoop();
        return withMetricsRoute(metrics, loop, listening.host, mux(*d, listening.host));
      },
      options.http);
}

}  // namespace forgeloom
