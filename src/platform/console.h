#pragma once
// Console output: every line goes out whole, at once, in one write, so a line is never
// split or held back in a buffer when standard output is a pipe or the process is killed.

#include <string_view>

namespace forgeloom::platform {

// Sets up the console for UTF-8 output with LF line ends (a no-op where that is the default).
void prepareConsole();

void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

}  // namespace forgeloom::platform
