/*
 * Sends text straight to the standard descriptors, unbuffered, repeating short writes until all is
 * taken or a write fails; callers are not told of a failure.
 */
#include <unistd.h>
#include <cerrno>

#include "platform/console.h"

namespace forgeloom::platform {
namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a closed console is not the worker's concern
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void prepareConsole() {}

std::vector<std::string> commandLineWords(int argc, char** argv) {
  // With argc 0 there is no program name to skip, and argv + 1 would start past the end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void writeStdout(std::string_view text) {
  writeAll(STDOUT_FILENO, text);
}

void writeStderr(std::string_view text) {
  writeAll(STDERR_FILENO, text);
}

}  // namespace forgeloom::platform
