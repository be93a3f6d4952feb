/*
 * Checks the loop's transition rules as a table, with no thread, clock or chain involved. Each
 * case is a list of events that `after` feeds one by one to nextLoopState, beginning from stopped.
 * The state reached is compared, and so are the answers runs and stopsThePass give for it. Whether
 * a start is refused is checked apart, after the table.
 */
#include "worker/loop_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace forgeloom {
namespace {

using E = LoopEvent;
using S = LoopState;

// Each event acts on the state the one before it left, so order matters: start, passBegins, stop
// gives finishing, and a further start and passEnds give due. An empty list gives stopped.
LoopState after(const std::vector<LoopEvent>& events) {
  LoopState state = S::stopped;
  for (const LoopEvent event : events) state = nextLoopState(state, event);
  return state;
}

// The rules of starting and stopping, each as the events that lead to it.
TEST(LoopState, EachStopEndsThePassAsItsKindSaysAndAStartAfterItRunsTheNextAtOnce) {
  // The two flags are independent: stoppingThenDue has both true, as the pass in flight is cut
  // short while a start already waits behind it, and finishing has both false.
  const struct {
    std::string rule;
    std::vector<LoopEvent> events;
    LoopState state;
    bool running;
    bool stopsThePass;
  } cases[] = {
      {"a pass is followed by the poll pause",
       {E::start, E::passBegins, E::passEnds},
       S::pausing,
       true,
       false},
      {"the Stop button lets the pass run to its end",
       {E::start, E::passBegins, E::stop},
       S::finishing,
       false,
       false},
      {"a start while a stopped pass finishes runs the next as soon as it has ended",
       {E::start, E::passBegins, E::stop, E::start, E::passEnds},
       S::due,
       true,
       false},
      {"a pass a start overtook still stops short at a termination request",
       {E::start, E::passBegins, E::stop, E::start, E::stopGracefully},
       S::stopping,
       false,
       true},
      {"a start does not undo a graceful stop of the pass in flight",
       {E::start, E::passBegins, E::stopGracefully, E::start},
       S::stoppingThenDue,
       true,
       true},
      {"a termination request shortens a pass the Stop button let finish",
       {E::start, E::passBegins, E::stop, E::stopGracefully},
       S::stopping,
       false,
       true},
      {"a stop ends the pause at once",
       {E::start, E::passBegins, E::passEnds, E::stopGracefully},
       S::stopped,
       false,
       false},
      {"after a shutdown no start runs anything",
       {E::start, E::passBegins, E::shutDown, E::start, E::passEnds, E::start},
       S::closed,
       false,
       false},
      {"a halt ends everything",
       {E::start, E::passBegins, E::halt, E::passEnds, E::start},
       S::ending,
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const LoopState state = after(c.events);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(runs(state), c.running);
    EXPECT_EQ(stopsThePass(state), c.stopsThePass);
  }
  // Both events come during a pass, but only the shutdown makes later starts refused.
  EXPECT_TRUE(startRefused(after({E::start, E::passBegins, E::shutDown})));
  EXPECT_FALSE(startRefused(after({E::start, E::passBegins, E::stopGracefully})));
}

}  // namespace
}  // namespace forgeloom
