/*
 * Registers the worker as a Windows service and removes it again. Installing creates the service
 * or updates an existing one, then applies the extra settings, makes the working folder and
 * registers the event source; a step that fails leaves the earlier ones in place, and a second
 * install takes the update path over them. Uninstalling asks the service to stop, polls until it
 * has stopped, and only then deletes it.
 */
#include "service/service_install_win32.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/command_line_win32.h"
#include "platform/console.h"
#include "service/event_log_win32.h"
#include "service/service_config_win32.h"
#include "service/service_folder_win32.h"
#include "service/service_manager_win32.h"

namespace forgeloom {
namespace {

// How long uninstall waits for a stop before giving up: the worker's graceful stop lets the
// order in flight finish, which takes about a minute at most.
constexpr auto kStopBound = std::chrono::minutes(3);

// A path that doesn't fit is cut and the returned length equals the buffer size, so only a smaller
// length proves the path whole. Otherwise the buffer doubles, from 260 to 520 characters and so
// on, and the call is repeated.
std::wstring modulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// Builds the command line the service manager will start: this executable, "service run", then the
// options turned back into words, which the run command parses again at each start. Changed
// options therefore reach the service only through another install.
std::wstring imagePath(const ServiceOptions& options) {
  std::vector<std::string> words{"service", "run"};
  const std::vector<std::string> rest = serviceRunWords(options);
  words.insert(words.end(), rest.begin(), rest.end());
  return platform::widen(platform::commandLine(platform::narrow(modulePath()), words));
}

// Each part is a request the service manager may refuse on its own, so every refusal is named.
// A level the system does not know (Wine knows the description and the pre-shutdown time only;
// Windows 10 knows them all) is left out with a line saying so.
MaybeError configureExtras(SC_HANDLE service) {
  // Must live through the whole loop, since each part points into it.
  ServiceConfig2 config;
  for (const ServiceConfigPart& part : config.parts()) {
    if (ChangeServiceConfig2W(service, part.level, part.info)) continue;
    const DWORD code = GetLastError();
    if (code == ERROR_INVALID_LEVEL) {
      platform::writeStdout(std::string("forgeloom: this system does not take the service's ") +
                            part.what + "; left out\n");
      continue;
    }
    return Error{serviceManagerError(std::string("cannot set the service's ") + part.what, code)};
  }
  return std::nullopt;
}

// The structure is zeroed first, so a query that fills in nothing gives state 0. That matches no
// service state, and the caller treats it as not stopped.
SERVICE_STATUS_PROCESS queryStatus(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                       sizeof(status), &needed);
  return status;
}

}  // namespace

MaybeError installService(const ServiceOptions& options) {
  // Creating a service needs more than the right to connect, so this fails without administrator
  // rights.
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    return Error{serviceManagerError("cannot open the service manager", GetLastError())};
  }
  const std::wstring name = platform::widen(options.name);
  const std::wstring display = options.name == kDefaultServiceName ? std::wstring(L"forgeloom")
                                                                   : L"forgeloom (" + name + L")";
  // A virtual account that Windows manages for the service: it has no password, which is why null
  // is passed for it below.
  const std::wstring account = L"NT SERVICE\\" + name;
  const std::wstring image = imagePath(options);

  // Creation is tried first and the "exists" error selects the update, so there is no gap between
  // a check and the creation in which another install could slip in.
  ServiceHandle service(CreateServiceW(manager.get(), name.c_str(), display.c_str(),
                                       SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image.c_str(),
                                       nullptr, nullptr, nullptr, account.c_str(), nullptr));
  bool updated = false;
  if (!service) {
    // Read at once, before another system call can overwrite it.
    const DWORD code = GetLastError();
    if (code != ERROR_SERVICE_EXISTS) {
      return Error{serviceManagerError("cannot create the service " + options.name, code)};
    }
    service.reset(OpenServiceW(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
    // The update passes the same type, start mode, image, account and display name as the
    // creation, so both paths end with the same settings. A failed open and a failed change share
    // one error, because the short circuit leaves the code of whichever call failed last.
    if (!service ||
        !ChangeServiceConfigW(service.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                              SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr,
                              account.c_str(), nullptr, display.c_str())) {
      return Error{
          serviceManagerError("cannot update the service " + options.name, GetLastError())};
    }
    updated = true;
  }
  // Runs for new and updated services alike, so an older installation also receives the current
  // description, restart delays and stop time.
  if (MaybeError failed = configureExtras(service.get())) return failed;

  const auto folder = serviceFolder(options.name);
  if (const Error* error = std::get_if<Error>(&folder)) return *error;
  const auto& path = std::get<std::filesystem::path>(folder);
  if (MaybeError failed = makeServiceFolder(path, options.name)) return failed;
  // An empty text means success. A failure here only prints a warning, since the service works
  // without the event texts.
  const std::string registered = registerEventSource(modulePath());
  if (!registered.empty()) {
    platform::writeStdout("forgeloom: the event source could not be registered (" + registered +
                          "); the Event Viewer will show the events without their texts\n");
  }
  platform::writeStdout(
      std::string(updated ? "service updated: " : "service installed: ") + options.name +
      " (automatic, delayed start, as NT SERVICE\\" + options.name + ")\n" +
      "  command:        " + platform::narrow(image) + "\n" +
      "  working folder: " + platform::narrow(path.wstring()) + "\n" +
      "  log:            " + platform::narrow((path / L"logs" / L"forgeloom.log").wstring()) +
      "\n" + "start it with: sc start " + options.name +
      (updated ? " (a running service takes the new command at its next start)" : "") + "\n");
  return std::nullopt;
}

MaybeError uninstallService(std::string_view nameText) {
  // Connecting is enough here; the rights to stop, query and delete are asked for on the service
  // itself.
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    return Error{serviceManagerError("cannot open the service manager", GetLastError())};
  }
  const std::wstring name = platform::widen(nameText);
  const std::string label(nameText);
  const ServiceHandle service(
      OpenServiceW(manager.get(), name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) {
    const DWORD code = GetLastError();
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) {
      return Error{"no service named " + label + " is installed"};
    }
    return Error{serviceManagerError("cannot open the service " + label, code)};
  }
  // A service that is already stopped skips the wait and goes straight to deletion.
  if (queryStatus(service.get()).dwCurrentState != SERVICE_STOPPED) {
    platform::writeStdout("stopping " + label + " (the order in flight finishes first)\n");
    // A service that is still starting takes no stop yet (it accepts none until it runs): it is
    // asked again at each look until it takes the request, or is stopping or stopped anyway.
    bool asked = false;
    // A steady clock, so that a change of the system time neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + kStopBound;
    for (;;) {
      // The state is read before the deadline is checked, so a service that stopped during the
      // last sleep still counts as stopped.
      const DWORD state = queryStatus(service.get()).dwCurrentState;
      if (state == SERVICE_STOPPED) break;
      // Once a stop was accepted, or is already pending, the loop only watches, so the service
      // isn't sent the request again.
      if (!asked && state != SERVICE_STOP_PENDING) {
        SERVICE_STATUS ignored{};
        if (ControlService(service.get(), SERVICE_CONTROL_STOP, &ignored)) {
          asked = true;
        } else if (const DWORD code = GetLastError(); code == ERROR_SERVICE_NOT_ACTIVE) {
          asked = true;
        } else if (code != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
          return Error{serviceManagerError("cannot stop the service " + label, code)};
        }
      }
      // Giving up returns before the deletion, so the service stays registered and uninstall can
      // be run again.
      if (std::chrono::steady_clock::now() > deadline) {
        return Error{"the service " + label +
                     " did not stop within 3 minutes; it is left installed (see its log)"};
      }
      // Four looks a second, about 720 over the three minutes.
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  // A service already marked for deletion counts as removed. Windows drops the entry once the last
  // open handle to it is closed, so another program that holds one can delay that.
  if (!DeleteService(service.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
    return Error{serviceManagerError("cannot delete the service " + label, GetLastError())};
  }
  platform::writeStdout("service removed: " + label + "; its working folder and logs stay\n");
  return std::nullopt;
}

}  // namespace forgeloom
