#include "cli/serve_command.h"

#include <thread>

#include "base/text.h"
#include "cli/flag_set.h"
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

// The address as the operator gave it, unless it left the port to the system.
std::string shownAddress(const std::string& flag, const ListenAddress& listening) {
  if (parseListenAddress(flag).address.port == 0) {
    return flag.substr(0, flag.rfind(':') + 1) + std::to_string(listening.port);
  }
  return flag;
}

}  // namespace

MaybeError cmdServe(const std::vector<std::string>& args) {
  std::string http;
  std::string home;
  std::string worker;
  std::string node;
  std::string chainId;
  bool startLoop = false;
  FlagSet flags("serve");
  flags.stringVar(&http, "http", "127.0.0.1:8900", "dashboard listen address");
  flags.stringVar(&home, "home", "", "velmorad home");
  flags.stringVar(&worker, "worker", "validator", "worker key name");
  flags.stringVar(&node, "node", "tcp://127.0.0.1:26660", "cometbft rpc");
  flags.stringVar(&chainId, "chain-id", "velmoradev-1", "chain id");
  // A service has nobody to press Start after a reboot.
  flags.boolVar(&startLoop, "start-loop", false, "start the work loop once the dashboard listens");
  if (MaybeError error = flags.parse(args)) return error;

  const auto metrics = std::make_shared<MetricsRegistry>(std::string(buildVersion()));
  DashboardSetup setup;
  setup.home = home;
  setup.worker = worker;
  setup.node = node;
  setup.chainId = chainId;
  setup.makeRunner = [metrics](const ConnectionSettings& c) {
    return newObservedRunner(newRunner(c), metrics);
  };
  setup.observer = metrics->loopObserver();
  // Shared with the thread that waits for a termination request.
  const std::shared_ptr<dashboard> d = newDashboard(std::move(setup));
  const MetricsSource loop = [&d] { return metricsSnapshotOf(d->loopStatus()); };
  // The first termination request stops the loop as the Stop button does, lets the order in
  // flight finish and ends the process; a second ends it at once.
  takeOverFirstStopRequest();
  std::thread([d] {
    const int signalNumber = waitForStopRequest();
    finishAndExit(d->loop(), signalNumber,
                  [](const std::string& line) { platform::writeStdout(line + "\n"); });
  }).detach();
  // The banner says the dashboard is there, so it is written once the listener listens; an
  // address that names no port shows the port the system chose.
  return serveHTTP(
      [&](const ListenAddress& listening) {
        platform::writeStdout(escapeControls("forgeloom GUI v2: http://" +
                                             shownAddress(http, listening) + " (worker=" + worker +
                                             " home=" + home + ")") +
                              "\n");
        if (startLoop) d->startLoop();
        return withMetricsRoute(metrics, loop, listening.host, mux(*d, listening.host));
      },
      http);
}

}  // namespace forgeloom
