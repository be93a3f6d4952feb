#pragma once
// What the process does with a termination request (Ctrl-C, SIGTERM, a hangup, the Windows
// service's stop through platform::requestStop). Until a command takes the first request over,
// and for every request after the first, the process ends at once: every chain program is
// killed, then the process ends with the status a shell reports for the signal (128 + its number
// on POSIX). A command whose loop can finish its work in flight takes the first request over and
// ends the process itself once that work is done (finishAndExit). A request the system will not
// wait for (a closed console window, a shutdown) always ends the process at once.

#include <functional>
#include <string>

namespace forgeloom {

class WorkLoop;

// Routes the process's termination requests here; main calls it before any thread starts.
void handleTerminationRequests();

// From now on the first request wakes waitForStopRequest instead of ending the process.
void takeOverFirstStopRequest();

// Waits for the first termination request and gives its signal number.
int waitForStopRequest();

// How the process ends after a stop, once every chain program is gone: by default with the status
// a shell reports for the signal. The Windows service replaces it (it tells the service manager
// that it stopped); `end` must not return.
void onProcessEnd(std::function<void(int signalNumber)> end);

// Ends the process at once, as an untaken request does. The console lines not yet written get a
// second (see cli/console_lines); a reader that stopped reading does not hold the end.
[[noreturn]] void stopNow(int signalNumber);

// The graceful end: shuts the loop down (no start from now on), lets it finish its work in flight
// (at most its stop bound; a line on standard output tells that it waits, when it does), then
// ends the process as stopNow does. No console line is waited for on the way.
[[noreturn]] void finishAndExit(WorkLoop& loop, int signalNumber);

}  // namespace forgeloom
