#pragma once
// The work loop's state: whether it was started, whether a pass runs, how a stop ends it. One
// value, changed only through nextLoopState, so every rule of starting and stopping is in one
// table (loop_state.cpp; a state added without its row does not compile).
// WorkLoop keeps it under its lock.

namespace forgeloom {

enum class LoopState {
  stopped,          // no pass runs, and none will until a start
  due,              // started: the next pass begins at once, with no pause before it
  pausing,          // started: the poll pause after a pass
  passing,          // started: a pass runs, the poll pause follows it
  passingThenDue,   // a pass runs that a stop and a start overtook: the next begins as it ends
  finishing,        // stopped by the Stop button: the pass in flight runs to its end
  stopping,         // stopped gracefully: the pass ends after the work in flight
  stoppingThenDue,  // stopping, and started again: the next pass begins as this one ends
  closing,          // shut down during a pass: stopping, and no start any more
  closed,           // shut down: no pass runs, and no start any more
  ending,           // halted (the loop's end): every wait ends at once and the thread ends
                    // (the last enumerator: the table's size follows it)
};

enum class LoopEvent {
  start,           // a start (a state that runs, or refuses starts, stays as it is)
  stop,            // the Stop button
  stopGracefully,  // a termination request
  shutDown,        // the graceful stop of a process that is ending
  halt,            // the loop's end
  passBegins,      // the thread begins a pass
  passEnds,        // the thread ended its pass (the last enumerator: the rows' size follows it)
};

LoopState nextLoopState(LoopState state, LoopEvent event);

// Started and not stopped since: what the status calls running, and what a start finds already
// running.
bool runs(LoopState state);
// A start would start nothing: the process is ending.
bool startRefused(LoopState state);
// The pass in flight must begin no further work: it stops between its steps, and the waits of
// the work in flight end at the stop's bound.
bool stopsThePass(LoopState state);
// The thread has a pass to run now (or, in pausing, once the pause is over).
bool passWanted(LoopState state);

}  // namespace forgeloom
