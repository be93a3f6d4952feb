#include <time.h>

#include "platform/cpu_time.h"

namespace forgeloom::platform {

double cpuTimeNow() {
  // The process clock counts every thread of this process and none of its children.
  timespec now{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace forgeloom::platform
