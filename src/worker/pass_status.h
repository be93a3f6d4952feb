#pragma once
// How an event of a pass changes a loop's figures: the order and error counters, the last error
// and the time of the last listing. The same for both loops; the energy figures are the store's
// own (the loop reads them when its status is read), and the activity feed is not touched here
// (pass_lines gives its lines).

#include <chrono>

#include "worker/loop_status.h"
#include "worker/pass_events.h"

namespace forgeloom {

// `now` is the wall-clock time of the event, kept as the last poll by the listing's events.
void countPassEvent(Status& status, const PassEvent& event,
                    std::chrono::system_clock::time_point now);

}  // namespace forgeloom
