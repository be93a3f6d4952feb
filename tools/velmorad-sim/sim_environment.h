#pragma once
// The simulator's home from the environment variable VELMORAD_SIM_HOME, in UTF-8 (on Windows
// read as wide text, since the narrow environment loses what the ANSI code page cannot hold).

#include <optional>
#include <string>

namespace forgeloom::sim {

std::optional<std::string> homeFromEnvironment();

}  // namespace forgeloom::sim
