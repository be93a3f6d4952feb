#pragma once
// Runs of the simulator on one home take turns: each holds an exclusive lock on a lock file in
// the home for as long as it reads, changes and writes the chain state. The system drops the
// lock when its holder ends in any way.

#include <cstdint>
#include <string>

#include "base/error.h"

namespace forgeloom::sim {

class HomeLock {
 public:
  HomeLock() = default;
  HomeLock(HomeLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  HomeLock& operator=(HomeLock&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = other.handle_;
      other.handle_ = -1;
    }
    return *this;
  }
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;
  ~HomeLock() { release(); }

  // Waits for the lock on the file at path, creating the file if needed.
  MaybeError acquire(const std::string& path);
  void release();
  bool held() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;  // a descriptor or a HANDLE; -1 when not held
};

}  // namespace forgeloom::sim
