#include "worker/loop_state.h"

#include <cstddef>
#include <iterator>

namespace forgeloom {
namespace {

using S = LoopState;

constexpr std::size_t kStates = static_cast<std::size_t>(S::ending) + 1;
constexpr std::size_t kEvents = static_cast<std::size_t>(LoopEvent::passEnds) + 1;

// Each state's row gives the state after each event, in the order of LoopEvent: start, stop,
// stopGracefully, shutDown, halt, passBegins, passEnds.
constexpr LoopState kNext[][kEvents] = {
    // stopped: a start makes the next pass due at once
    {S::due, S::stopped, S::stopped, S::closed, S::ending, S::stopped, S::stopped},
    // due
    {S::due, S::stopped, S::stopped, S::closed, S::ending, S::passing, S::due},
    // pausing: a stop of either kind ends the pause at once
    {S::pausing, S::stopped, S::stopped, S::closed, S::ending, S::passing, S::pausing},
    // passing
    {S::passing, S::finishing, S::stopping, S::closing, S::ending, S::passing, S::pausing},
    // passingThenDue
    {S::passingThenDue, S::finishing, S::stopping, S::closing, S::ending, S::passingThenDue,
     S::due},
    // finishing: a start while the stopped pass finishes runs the next as soon as it has ended
    {S::passingThenDue, S::finishing, S::stopping, S::closing, S::ending, S::finishing, S::stopped},
    // stopping
    {S::stoppingThenDue, S::stopping, S::stopping, S::closing, S::ending, S::stopping, S::stopped},
    // stoppingThenDue: the pass still stops short; the next one begins as it ends
    {S::stoppingThenDue, S::stopping, S::stopping, S::closing, S::ending, S::stoppingThenDue,
     S::due},
    // closing: no start any more
    {S::closing, S::closing, S::closing, S::closing, S::ending, S::closing, S::closed},
    // closed
    {S::closed, S::closed, S::closed, S::closed, S::ending, S::closed, S::closed},
    // ending
    {S::ending, S::ending, S::ending, S::ending, S::ending, S::ending, S::ending},
};
static_assert(std::size(kNext) == kStates, "one row per state");

}  // namespace

LoopState nextLoopState(LoopState state, LoopEvent event) {
  return kNext[static_cast<std::size_t>(state)][static_cast<std::size_t>(event)];
}

bool runs(LoopState state) {
  return state == S::due || state == S::pausing || state == S::passing ||
         state == S::passingThenDue || state == S::stoppingThenDue;
}

bool startRefused(LoopState state) {
  return state == S::closing || state == S::closed || state == S::ending;
}

bool stopsThePass(LoopState state) {
  return state == S::stopping || state == S::stoppingThenDue || state == S::closing ||
         state == S::ending;
}

bool passWanted(LoopState state) {
  return state == S::due || state == S::pausing;
}

}  // namespace forgeloom
