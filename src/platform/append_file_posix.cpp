/*
 * Appends bytes to one file through a descriptor kept in handle_, where kClosed means that no file
 * is open. Opening drops the previous file first, so a failed open leaves the object closed, and
 * size and append then give nothing and 0.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/append_file.h"

namespace forgeloom::platform {

MaybeError AppendFile::open(const std::filesystem::path& path) {
  close();
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    // O_NOFOLLOW checks the last path component only; links among the folders above it are still
    // followed.
    if (error == ELOOP) return makeError(path.string() + ": a symbolic link; not followed");
    return makeError(path.string() + ": " + std::strerror(error));
  }
  handle_ = fd;
  return std::nullopt;
}

void AppendFile::close() {
  if (handle_ == kClosed) return;
  ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

std::optional<std::uint64_t> AppendFile::size() const {
  struct stat info {};
  if (handle_ == kClosed || ::fstat(static_cast<int>(handle_), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::size_t AppendFile::append(std::string_view bytes) {
  std::size_t written = 0;
  while (handle_ != kClosed && written < bytes.size()) {
    const ssize_t n =
        ::write(static_cast<int>(handle_), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // After a short write the loop goes on from there: 4 of 10 bytes taken leaves 6 to send.
    written += static_cast<std::size_t>(n);
  }
  return written;
}

}  // namespace forgeloom::platform
