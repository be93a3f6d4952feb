#pragma once
// Console output of a process that has no console: the Windows service keeps its lines in a log.

#include <functional>
#include <string_view>

namespace forgeloom::platform {

// Gets what writeStdout (isError false) and writeStderr (isError true) were given, whole.
using ConsoleSink = std::function<void(std::string_view text, bool isError)>;

// From now on every console write goes to `sink` instead of the standard handles. Call before
// any other thread starts; it stays for the life of the process.
void divertConsole(ConsoleSink sink);

}  // namespace forgeloom::platform
