#pragma once
// The names that both platforms' state-file code shares.

#include <chrono>
#include <string>

namespace forgeloom::platform {

// "<path>.unreadable-20261215T101500Z" for try 1, then "...Z-2", "...Z-3" for the tries after.
std::string asideName(const std::string& path, std::chrono::system_clock::time_point now,
                      int attempt);

}  // namespace forgeloom::platform
