// The home lock on Windows: LockFileEx on the lock file's first byte, waiting until it is free.
// The handle is not inherited, and Windows drops the lock when it is closed or its process ends.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "home_lock.h"
#include "platform/wide_text_win32.h"

namespace forgeloom::sim {

MaybeError HomeLock::acquire(const std::string& path) {
  release();
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = CreateFileW(platform::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return makeError("open " + path + ": " + platform::systemErrorText(GetLastError()));
  }
  OVERLAPPED firstByte = {};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &firstByte)) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    return makeError("lock " + path + ": " + platform::systemErrorText(code));
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return std::nullopt;
}

void HomeLock::release() {
  if (handle_ != -1) {
    // Closing the handle drops the lock.
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
  }
}

}  // namespace forgeloom::sim
