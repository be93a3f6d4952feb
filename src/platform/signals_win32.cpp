#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <utility>

#include "platform/signals.h"
#include "platform/signals_win32.h"

namespace forgeloom::platform {
namespace {

// The status cmd.exe and PowerShell report for a console program ended by Ctrl-C.
constexpr UINT kControlCExitStatus = 0xC000013A;

std::function<void(int)>& stopHandler() {
  static std::function<void(int)> handler;
  return handler;
}

std::atomic<bool> stopping{false};

// The system calls this on a thread of its own for every console event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  const ConsoleEventAction action = consoleEventAction(event);
  if (!action.handled) return FALSE;
  // A second Ctrl-C while the first is being handled changes nothing.
  if (action.stopSignal != 0 && !stopping.exchange(true)) stopHandler()(action.stopSignal);
  return TRUE;
}

}  // namespace

ConsoleEventAction consoleEventAction(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
      return {true, SIGINT};
    case CTRL_BREAK_EVENT:
      return {true, SIGBREAK};
    case CTRL_CLOSE_EVENT:
      return {true, SIGTERM};
    // The system is going down and ends every process soon after: stopping now, as on Ctrl-C,
    // ends the chain program at once instead of leaving it to be cut off at a random point.
    // Nothing is lost either way, since a state file is always replaced whole.
    case CTRL_SHUTDOWN_EVENT:
      return {true, SIGTERM};
    // Sent to the console programs of every session when any user signs out, so a worker
    // started at logon or as a service would stop because someone else left. Handled, so the
    // default handler does not end the process; if the leaving user is the worker's own, the
    // system ends it anyway.
    case CTRL_LOGOFF_EVENT:
      return {true, 0};
    default:
      return {false, 0};
  }
}

void onTerminationRequest(std::function<void(int)> onStop) {
  stopHandler() = std::move(onStop);
  // A process started in a new process group, or by one that ignores Ctrl-C, inherits the
  // ignoring, and Ctrl-C would then never reach the handler. The operator's Ctrl-C must stop
  // the worker.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void requestStop() {
  if (!stopHandler() || stopping.exchange(true)) return;
  std::thread([] { stopHandler()(SIGTERM); }).detach();
}

// Windows has no SIGPIPE: a write to a closed pipe only fails, and console writes ignore that.
void ignoreBrokenPipes() {}

void exitForSignal(int) {
  // Like _exit on POSIX: no destructors or exit handlers run on other threads' data, and a
  // state file mid-replace is still either old or new.
  TerminateProcess(GetCurrentProcess(), kControlCExitStatus);
  // TerminateProcess on the own process does not return; this only satisfies [[noreturn]].
  ExitProcess(kControlCExitStatus);
}

}  // namespace forgeloom::platform
