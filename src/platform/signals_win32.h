#pragma once
// What the console control handler does with each event the system sends.

namespace forgeloom::platform {

struct ConsoleEventAction {
  bool handled;    // false: left to the next handler (the system's default ends the process)
  int stopSignal;  // the signal number the stop is reported as; 0: keep running
  bool urgent;     // the system ends the process soon: the stop is immediate
};

ConsoleEventAction consoleEventAction(unsigned long event);

}  // namespace forgeloom::platform
