#pragma once
// The deadline of one child-process run, on the monotonic clock, so a change of the system clock
// neither cuts a run short nor lets it run for ever.

#include <chrono>
#include <cstdint>

namespace forgeloom::platform {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // A limit of zero or less means no limit.
  explicit Deadline(std::chrono::milliseconds limit)
      : limited_(limit.count() > 0), end_(Clock::now() + limit) {}

  bool expired() const { return limited_ && Clock::now() >= end_; }

  // The time left in whole milliseconds, rounded up so that a wait on it never wakes early; 0
  // once expired, -1 when there is no limit.
  std::int64_t millisecondsLeft() const {
    if (!limited_) return -1;
    const auto left = end_ - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return std::chrono::ceil<std::chrono::milliseconds>(left).count();
  }

 private:
  bool limited_;
  Clock::time_point end_;
};

}  // namespace forgeloom::platform
