#pragma once
// Ctrl-C and termination requests.

#include <functional>

namespace forgeloom::platform {

// Routes Ctrl-C / SIGTERM (console close on Windows) to `onStop`, called once on a thread of
// its own. Call before any other thread starts, so every later thread inherits the routing.
void onTerminationRequest(std::function<void(int signalNumber)> onStop);

// Ends the process at once with the status a shell reports for death by that signal.
[[noreturn]] void exitForSignal(int signalNumber);

}  // namespace forgeloom::platform
