#pragma once
// A Windows command line from a program path and its arguments, quoted so that the MSVC runtime
// and CommandLineToArgvW read back exactly these words.

#include <string>
#include <string_view>
#include <vector>

namespace forgeloom::platform {

std::string commandLine(std::string_view argv0, const std::vector<std::string>& args);

}  // namespace forgeloom::platform
