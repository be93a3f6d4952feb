#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <csignal>
#include <utility>

#include "platform/signals.h"

namespace forgeloom::platform {
namespace {

// The status cmd.exe and PowerShell report for a console program ended by Ctrl-C.
constexpr UINT kControlCExitStatus = 0xC000013A;

std::function<void(int)>& stopHandler() {
  static std::function<void(int)> handler;
  return handler;
}

std::atomic<bool> stopping{false};

int signalFor(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return SIGTERM;
    default:
      return 0;
  }
}

// The system calls this on a thread of its own for every console event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  const int signalNumber = signalFor(event);
  if (signalNumber == 0) return FALSE;
  // A second Ctrl-C while the first is being handled changes nothing.
  if (!stopping.exchange(true)) stopHandler()(signalNumber);
  return TRUE;
}

}  // namespace

void onTerminationRequest(std::function<void(int)> onStop) {
  stopHandler() = std::move(onStop);
  // A process started in a new process group, or by one that ignores Ctrl-C, inherits the
  // ignoring, and Ctrl-C would then never reach the handler. The operator's Ctrl-C must stop
  // the worker.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void exitForSignal(int) {
  // Like _exit on POSIX: no destructors or exit handlers run on other threads' data, and a
  // state file mid-replace is still either old or new.
  TerminateProcess(GetCurrentProcess(), kControlCExitStatus);
  // TerminateProcess on the own process does not return; this only satisfies [[noreturn]].
  ExitProcess(kControlCExitStatus);
}

}  // namespace forgeloom::platform
