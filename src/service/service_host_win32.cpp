#include "service/service_host_win32.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>
#include <variant>

#include "base/text.h"
#include "cli/stop_requests.h"
#include "platform/console.h"
#include "platform/console_win32.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/wide_text_win32.h"
#include "service/event_log_win32.h"
#include "service/log_file.h"
#include "service/service_folder_win32.h"
#include "service/service_status_win32.h"

namespace forgeloom {
namespace {

constexpr int kExitFailed = 1;
// The longest the end of the service waits for its log to reach the disk.
constexpr auto kLogFlushBound = std::chrono::seconds(5);

// The one service this process runs; the dispatcher's callbacks take no context of ours.
struct Host {
  ServiceOptions options;
  WorkerCommand worker;
  ServiceStatusReporter status;
  std::unique_ptr<LogFile> log;
  int exitStatus = 0;
};

Host& host() {
  static Host instance;
  return instance;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// The log and the event log hear of the end, then the manager: once it reads STOPPED it may end
// the process.
void finish(int exitStatus, const std::string& failure) {
  Host& h = host();
  h.exitStatus = exitStatus;
  if (failure.empty()) {
    platform::writeStdout("service " + h.options.name + " stopped, exit status " +
                          std::to_string(exitStatus) + "\n");
    reportServiceEvent(ServiceEvent::stopped, h.options.name, std::to_string(exitStatus));
  } else {
    platform::writeStderr("forgeloom: " + escapeControls(failure) + "\n");
    reportServiceEvent(ServiceEvent::failed, h.options.name, failure);
  }
  if (h.log) h.log->flush(kLogFlushBound);
  h.status.stopped(exitStatus);
}

// How the process ends after a stop: the worker has finished the order in flight (the graceful
// stop of cli/stop_requests) or a second request ended it at once, and its chain programs are
// gone; the service then tells that it stopped. Nothing is lost, since state files are replaced
// whole.
void endAfterStop(int) {
  finish(0, "");
  TerminateProcess(GetCurrentProcess(), 0);
}

DWORD WINAPI onControl(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_PRESHUTDOWN:
    case SERVICE_CONTROL_SHUTDOWN:
      if (host().status.stopPending()) {
        platform::writeStdout(control == SERVICE_CONTROL_STOP
                                  ? "service stop requested\n"
                                  : "the system is shutting down: stopping\n");
        platform::requestStop();
      }
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The folder the service works in (its state and settings files), made when missing, and its
// log. Gives what went wrong, or an empty text.
std::string enterServiceFolder(Host& h) {
  const auto folder = serviceFolder(h.options.name);
  if (const Error* error = std::get_if<Error>(&folder)) return error->message;
  const auto& path = std::get<std::filesystem::path>(folder);
  std::error_code missing;
  if (!std::filesystem::is_directory(path, missing)) {
    if (MaybeError failed = makeServiceFolder(path, h.options.name)) return failed->message;
  }
  if (!SetCurrentDirectoryW(path.c_str())) {
    return "cannot work in " + platform::narrow(path.wstring()) + ": " +
           platform::systemErrorText(GetLastError());
  }
  h.log = std::make_unique<LogFile>(path / L"logs", "forgeloom.log", h.options.log);
  platform::divertConsole([](std::string_view text, bool) { host().log->write(text); });
  return {};
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  Host& h = host();
  h.status.attach(
      RegisterServiceCtrlHandlerExW(platform::widen(h.options.name).c_str(), onControl, nullptr));
  h.status.startPending();
  if (const std::string failed = enterServiceFolder(h); !failed.empty()) {
    finish(kExitFailed, failed);
    return;
  }
  const std::string command = joined(h.options.command);
  platform::writeStdout("service " + h.options.name + " started: " + command + "\n");
  reportServiceEvent(ServiceEvent::started, h.options.name, command);
  h.status.running();
  const MaybeError ended = h.worker(h.options.command, h.options.startLoop);
  finish(ended ? kExitFailed : 0, ended ? ended->message : "");
}

}  // namespace

int runServiceHost(ServiceOptions options, WorkerCommand worker) {
  Host& h = host();
  h.options = std::move(options);
  h.worker = std::move(worker);
  onProcessEnd(endAfterStop);
  std::wstring name = platform::widen(h.options.name);
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), serviceMain}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherW(table)) return h.exitStatus;
  const DWORD code = GetLastError();
  if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    platform::writeStderr(
        "forgeloom: service run is started by the service manager only; install the service "
        "with forgeloom service install, start it with sc start " +
        h.options.name + ", or run the worker in this console with forgeloom run\n");
  } else {
    platform::writeStderr("forgeloom: the service control dispatcher failed: " +
                          platform::systemErrorText(code) + "\n");
  }
  return kExitFailed;
}

}  // namespace forgeloom
