#pragma once
// Termination requests, and writes to a reader that went away.

#include <functional>

namespace forgeloom::platform {

struct TerminationRequest {
  int signalNumber = 0;  // the signal the request is reported as
  // The system ends the process soon whatever it does (a closed console window, a shutdown):
  // there is no time to finish any work.
  bool urgent = false;
};

// Routes Ctrl-C / SIGTERM / SIGHUP (on Windows Ctrl-C, Ctrl-Break, closing the console and the
// system's shutdown) to `onStop`, called for every request, one at a time, on a thread of its
// own; it must return soon, so that a later request is heard. Ctrl-\ (SIGQUIT) is an urgent
// request there: an end at once, with every chain program. A hangup or a quit that the process
// was started to ignore (nohup, a shell's background job) stays ignored, and a Windows log-off,
// which reaches programs of every account, not only the one that leaves, does not stop it. Call
// before any other thread starts, so every later thread inherits the routing.
void onTerminationRequest(std::function<void(const TerminationRequest&)> onStop);

// A termination request made by the program itself (the Windows service's stop): onStop hears it
// as it hears SIGTERM (on Windows, Ctrl-C). Safe from any thread once onTerminationRequest ran.
void requestStop();

// A write to a pipe or socket whose reader is gone fails with an error instead of ending the
// process (a log reader that quit, `forgeloom run | head -1`). Child processes still start with
// the default handling.
void ignoreBrokenPipes();

// Ends the process at once with the status a shell reports for death by that signal.
[[noreturn]] void exitForSignal(int signalNumber);

}  // namespace forgeloom::platform
