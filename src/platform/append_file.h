#pragma once
// A file that lines are appended to (a log). It is opened without following a symbolic link, so
// whoever may put a link where the file goes cannot have the lines written into a file of its
// choosing, and every append tells how many bytes reached the file, so that the caller counts
// only what it kept and knows of a line that a full disk cut short.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace forgeloom::platform {

class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile() { close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens `path` for appending, making it when missing; a path that is a symbolic link (or
  // another kind of link the system would follow) is refused. Any file opened before is closed.
  MaybeError open(const std::filesystem::path& path);
  bool isOpen() const { return handle_ != kClosed; }
  void close();

  // The file's size, when it can be read.
  std::optional<std::uint64_t> size() const;

  // Appends `bytes` at the end of the file: the count that reached it, all of them unless the
  // system refused the rest (a full disk, a size limit, a failing device).
  std::size_t append(std::string_view bytes);

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;  // the descriptor on POSIX, the handle on Windows
};

}  // namespace forgeloom::platform
