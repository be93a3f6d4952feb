#pragma once
// Console output: every line goes out whole, at once, in one write, so a line is never
// split or held back in a buffer when standard output is a pipe or the process is killed.

#include <string>
#include <string_view>
#include <vector>

namespace forgeloom::platform {

// Sets up the console for UTF-8 output with LF line ends (a no-op where that is the default).
void prepareConsole();

// The command-line arguments after the program name, in UTF-8 (on Windows taken from the wide
// command line, since main's narrow arguments lose what the ANSI code page cannot hold).
std::vector<std::string> commandLineWords(int argc, char** argv);

void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

}  // namespace forgeloom::platform
