#pragma once
// A one-shot signal without payload: once given it stays given, and every wait on it ends.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace forgeloom {

// The latest moment of a wait of d begun at now: now + d, or the clock's last moment when that
// sum would not fit (a wait of years must not wrap round into the past and end at once).
inline std::chrono::steady_clock::time_point waitDeadline(std::chrono::steady_clock::time_point now,
                                                          std::chrono::nanoseconds d) {
  using Clock = std::chrono::steady_clock;
  if (d <= std::chrono::nanoseconds::zero()) return now;
  const Clock::duration room = Clock::time_point::max() - now;
  if (d >= std::chrono::duration_cast<std::chrono::nanoseconds>(room)) {
    return Clock::time_point::max();
  }
  return now + std::chrono::duration_cast<Clock::duration>(d);
}

class StopSignal {
 public:
  void give() {
    {
      const std::lock_guard<std::mutex> lock(mu_);
      given_ = true;
    }
    changed_.notify_all();
  }

  bool given() const {
    const std::lock_guard<std::mutex> lock(mu_);
    return given_;
  }

  // Waits until d has passed or the signal is given; true when it was given. Any d is safe: the
  // wait is made in steps of at most a day, so no platform's timed wait sees a huge value.
  bool waitFor(std::chrono::nanoseconds d) const {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = waitDeadline(Clock::now(), d);
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (given_) return true;
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return false;
      const Clock::duration step = std::min<Clock::duration>(deadline - now, kLongestStep);
      changed_.wait_for(lock, step);
    }
  }

 private:
  static constexpr std::chrono::hours kLongestStep{24};

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool given_ = false;
};

}  // namespace forgeloom
