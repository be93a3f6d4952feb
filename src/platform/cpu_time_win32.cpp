#include <windows.h>

#include <cstdint>

#include "platform/cpu_time.h"

namespace forgeloom::platform {

namespace {

// A FILETIME duration counts 100-nanosecond units in two unsigned 32-bit halves.
double hundredNanosecondUnits(const FILETIME& time) {
  const std::uint64_t units =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<double>(units);
}

}  // namespace

double cpuTimeNow() {
  FILETIME creation{};
  FILETIME exit{};
  FILETIME kernel{};
  FILETIME user{};
  // The pseudo-handle of GetCurrentProcess needs no closing.
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return 0;
  return (hundredNanosecondUnits(kernel) + hundredNanosecondUnits(user)) / 1e7;
}

}  // namespace forgeloom::platform
