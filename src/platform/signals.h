#pragma once
// Termination requests, and writes to a reader that went away.

#include <functional>

namespace forgeloom::platform {

// Routes Ctrl-C / SIGTERM / SIGHUP (on Windows Ctrl-C, Ctrl-Break, closing the console and the
// system's shutdown) to `onStop`, called once on a thread of its own. A hangup that the process
// was started to ignore (nohup) stays ignored, and a Windows log-off, which reaches programs of
// every account, not only the one that leaves, does not stop it. Call before any other thread
// starts, so every later thread inherits the routing.
void onTerminationRequest(std::function<void(int signalNumber)> onStop);

// A stop asked for by the program itself (the Windows service manager's stop), handled as the
// first Ctrl-C / SIGTERM is: the `onStop` given to onTerminationRequest runs once, on a thread of
// its own, and a later Ctrl-C changes nothing. Returns at once; nothing happens when no handler
// was given.
void requestStop();

// A write to a pipe or socket whose reader is gone fails with an error instead of ending the
// process (a log reader that quit, `forgeloom run | head -1`). Child processes still start with
// the default handling.
void ignoreBrokenPipes();

// Ends the process at once with the status a shell reports for death by that signal.
[[noreturn]] void exitForSignal(int signalNumber);

}  // namespace forgeloom::platform
