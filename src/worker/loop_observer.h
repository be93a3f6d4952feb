#pragma once
// What a watcher of the loop (the metrics) sees of it, beside the mode: every event before the
// mode is told it, and the end of every pass. Called on the loop's thread with no lock of the
// loop held, except startRefused and stopped, which come from the thread that asked.

#include <chrono>

#include "worker/pass_events.h"

namespace forgeloom {

class LoopObserver {
 public:
  virtual ~LoopObserver() = default;
  virtual void event(const PassEvent& event) = 0;
  // A pass begins (before its plan is made).
  virtual void passBegan() {}
  // A pass ended, its listing read or not, or refused for want of settings; `pause` is the poll
  // pause the loop waits now.
  virtual void passEnded(std::chrono::nanoseconds pause) = 0;
  // A start opened nothing: the energy store could not be opened.
  virtual void startRefused() = 0;
  // A stop ended a running loop.
  virtual void stopped() = 0;
};

}  // namespace forgeloom
