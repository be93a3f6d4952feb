#pragma once

namespace forgeloom::platform {

// Kernel plus user CPU seconds used by this process since it started, child processes excluded;
// 0 when the system cannot tell.
double cpuTimeNow();

}  // namespace forgeloom::platform
