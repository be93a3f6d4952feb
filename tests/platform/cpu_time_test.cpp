#include "platform/cpu_time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace forgeloom::platform {
namespace {

// Spins until the process clock moves past its start, with a generous bound so a broken clock
// fails the test instead of hanging it.
TEST(CpuTimeNow, GrowsWithBusyWork) {
  const double start = cpuTimeNow();
  EXPECT_GE(start, 0);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  volatile std::uint64_t sink = 0;
  double now = start;
  while (now <= start + 0.01 && std::chrono::steady_clock::now() < giveUp) {
    for (int i = 0; i < 100000; ++i) sink = sink + static_cast<std::uint64_t>(i);
    now = cpuTimeNow();
  }
  EXPECT_GT(now, start + 0.01);
}

}  // namespace
}  // namespace forgeloom::platform
