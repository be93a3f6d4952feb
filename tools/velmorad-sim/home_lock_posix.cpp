/*
 * Backs HomeLock with flock on a descriptor that stays open in handle_ from acquire to release.
 */
#include "home_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace forgeloom::sim {

MaybeError HomeLock::acquire(const std::string& path) {
  // A flock through a second descriptor would wait for the lock this object itself still holds, so
  // that one is dropped first.
  release();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return makeError("open " + path + ": " + std::strerror(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int saved = errno;
    ::close(fd);
    return makeError("lock " + path + ": " + std::strerror(saved));
  }
  handle_ = fd;
  return std::nullopt;
}

void HomeLock::release() {
  if (handle_ != -1) {
    // Closing the descriptor drops the lock.
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

}  // namespace forgeloom::sim
