#pragma once
// The words of the two loops for the events of a pass, side by side: the headless loop's
// console lines and the dashboard's feed lines. They differ where the modes differ (an arrow and
// a tick on the console; commit and submit failures on the console but, in serve, only in the
// status's last error; the sample on the console's pending line) and share the energy lines.
//
// The lines are returned as they stand; each loop escapes control characters where it writes.

#include <string>
#include <vector>

#include "worker/pass_events.h"

namespace forgeloom {

// The lines `run` prints for an event, in order; none for most bookkeeping events.
std::vector<std::string> consoleLines(const PassEvent& event);

// The lines `serve` adds to its activity feed for an event, in order.
std::vector<std::string> feedLines(const PassEvent& event);

}  // namespace forgeloom
