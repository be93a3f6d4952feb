/*
 * Appends to one file through a Win32 handle that handle_ holds as an integer, with kClosed for
 * none. Opening closes the previous file, creates a missing one, and stores the handle only after
 * the reparse point check, so size and append never work on a refused file.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/append_file.h"
#include "platform/wide_text_win32.h"

namespace forgeloom::platform {
namespace {

HANDLE asHandle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

}  // namespace

// FILE_APPEND_DATA without FILE_WRITE_DATA makes writes land at the end of the file, wherever that
// is by then.
MaybeError AppendFile::open(const std::filesystem::path& path) {
  close();
  // The link itself is opened, not what it names, and then refused: a file of our own is never a
  // reparse point.
  const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return makeError(narrow(path.wstring()) + ": " + systemErrorText(GetLastError()));
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // handle_ is not set yet, so close() would not release this handle.
    CloseHandle(file);
    return makeError(narrow(path.wstring()) + ": a link; not followed");
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return std::nullopt;
}

void AppendFile::close() {
  if (handle_ == kClosed) return;
  CloseHandle(asHandle(handle_));
  handle_ = kClosed;
}

std::optional<std::uint64_t> AppendFile::size() const {
  LARGE_INTEGER size{};
  if (handle_ == kClosed || !GetFileSizeEx(asHandle(handle_), &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t AppendFile::append(std::string_view bytes) {
  std::size_t written = 0;
  while (handle_ != kClosed && written < bytes.size()) {
    DWORD n = 0;
    // WriteFile takes a 32-bit count, so a call gets at most 1 GiB: 2.5 GiB goes out as 1, 1 and
    // 0.5.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    // Stopping at n == 0 keeps a write that makes no progress from looping forever.
    if (!WriteFile(asHandle(handle_), bytes.data() + written, chunk, &n, nullptr) || n == 0) break;
    written += n;
  }
  return written;
}

}  // namespace forgeloom::platform
