#pragma once
// How an event of a pass changes a loop's figures: the order and error counters, the last error
// and the time of the last poll, and the energy figures after the sweep. The same for both
// loops; the activity feed is not touched here (pass_lines gives its lines).

#include "worker/loop_status.h"
#include "worker/pass_events.h"

namespace forgeloom {

void countPassEvent(Status& status, const PassEvent& event);

}  // namespace forgeloom
