#pragma once
// A one-shot signal without payload: once given it stays given, and every wait on it ends.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace forgeloom {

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

  // Waits until d has passed or the signal is given; true when it was given.
  bool waitFor(std::chrono::nanoseconds d) const {
    std::unique_lock<std::mutex> lock(mu_);
    if (d <= std::chrono::nanoseconds::zero()) return given_;
    return changed_.wait_for(lock, d, [this] { return given_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool given_ = false;
};

}  // namespace forgeloom
