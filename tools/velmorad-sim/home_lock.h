#pragma once
// Runs of the simulator on one home take turns: each holds an exclusive lock on a lock file in
// the home for as long as it reads, changes and writes the chain state.

#include <string>

#include "base/error.h"

namespace forgeloom::sim {

class HomeLock {
 public:
  HomeLock() = default;
  HomeLock(HomeLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  HomeLock& operator=(HomeLock&& other) noexcept;
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;
  ~HomeLock() { release(); }

  // Waits for the lock on the file at path, creating the file if needed.
  MaybeError acquire(const std::string& path);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace forgeloom::sim
