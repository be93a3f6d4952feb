/*
 * Reads the variable with getenv; one set to nothing yields an empty string, not nullopt.
 */
#include <cstdlib>

#include "sim_environment.h"

namespace forgeloom::sim {

std::optional<std::string> homeFromEnvironment() {
  if (const char* home = std::getenv("VELMORAD_SIM_HOME")) return std::string(home);
  return std::nullopt;
}

}  // namespace forgeloom::sim
