#pragma once
// An owned POSIX file descriptor, closed when its owner goes. Included by the _posix.cpp files
// only.

#include <unistd.h>

#include <utility>

namespace forgeloom::platform {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and gives close's result, so that a late write error (reported by close on some
  // file systems) is seen.
  int close() { return ::close(release()); }

 private:
  int fd_ = -1;
};

}  // namespace forgeloom::platform
