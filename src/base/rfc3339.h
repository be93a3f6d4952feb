#pragma once

#include <chrono>
#include <string>

namespace forgeloom {

// The time in UTC as RFC 3339 text with whole seconds ending in Z, such as
// "2025-03-01T10:15:30Z". Fractions of a second are dropped. Safe from any thread.
std::string formatRfc3339Utc(std::chrono::system_clock::time_point time);

}  // namespace forgeloom
