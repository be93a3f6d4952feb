/*
 * Sorts the words after "service" into install, uninstall or run, and turns each outcome into an
 * exit status. Parsing comes first for all three; then run hands the options and the worker to the
 * service host, while install and uninstall go to the service manager and come back as an optional
 * error. Any error ends in one line on standard error and status 1; a missing or unknown word
 * gives the usage text and status 2.
 */
#include <variant>

#include "base/text.h"
#include "platform/console.h"
#include "service/service_command.h"
#include "service/service_host_win32.h"
#include "service/service_install_win32.h"
#include "service/service_options.h"
#include "service/worker_flags.h"

namespace forgeloom {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kServiceUsage =
    "Usage:\n"
    "  forgeloom service install [--name forgeloom] [--log-max-bytes 10485760] [--log-files 5]\n"
    "                            -- run|serve [flags]\n"
    "  forgeloom service uninstall [--name forgeloom]\n"
    "  forgeloom service run ...   (the service manager's entry; not for a console)\n"
    "\n"
    "install and uninstall need a console opened with \"Run as administrator\".\n";

int failed(const Error& error) {
  platform::writeStderr("forgeloom: " + escapeControls(error.message) + "\n");
  return kExitFailed;
}

}  // namespace

int cmdService(const std::vector<std::string>& args, const WorkerCommand& worker) {
  // The empty test must stay first: front() on an empty vector is undefined.
  if (args.empty() ||
      (args.front() != "install" && args.front() != "uninstall" && args.front() != "run")) {
    platform::writeStdout(kServiceUsage);
    return kExitUsage;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // The flag is true for install and run and false for uninstall, whose usage has a name but no
  // worker command after "--".
  auto parsed = parseServiceOptions(rest, args.front() != "uninstall");
  if (const Error* error = std::get_if<Error>(&parsed)) return failed(*error);
  auto& options = std::get<ServiceOptions>(parsed);
  if (args.front() == "run") return runServiceHost(std::move(options), worker);
  // Refused here rather than at every start of the service.
  if (args.front() == "install") {
    if (MaybeError bad = checkWorkerFlags(options.command)) return failed(*bad);
  }
  const MaybeError outcome =
      args.front() == "install" ? installService(options) : uninstallService(options.name);
  return outcome ? failed(*outcome) : 0;
}

}  // namespace forgeloom
