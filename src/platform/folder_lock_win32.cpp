// The folder lock on Windows: LockFileEx on one byte far beyond the end of the lock file, so the
// bytes that hold the holder's process id stay readable to a refused process. Windows releases
// the lock when the handle is closed or its process ends; the handle is not inheritable.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "platform/folder_lock.h"
#include "platform/wide_text_win32.h"

namespace forgeloom::platform {
namespace {

// The locked byte: at 4 GiB, where the few bytes of the process id never reach.
constexpr DWORD kLockOffsetHigh = 1;

OVERLAPPED at(DWORD offsetLow, DWORD offsetHigh) {
  OVERLAPPED where = {};
  where.Offset = offsetLow;
  where.OffsetHigh = offsetHigh;
  return where;
}

unsigned long readHolder(HANDLE file) {
  char text[32] = {};
  DWORD got = 0;
  OVERLAPPED start = at(0, 0);
  if (!ReadFile(file, text, sizeof text - 1, &got, &start)) return 0;
  return holderPidOf(std::string_view(text, got));
}

// Written over the start of the file, then cut to length, so a reader never sees it empty.
void writeHolder(HANDLE file) {
  const std::string text = std::to_string(GetCurrentProcessId()) + "\n";
  DWORD wrote = 0;
  OVERLAPPED start = at(0, 0);
  if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &wrote, &start) ||
      wrote != text.size()) {
    return;
  }
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(text.size());
  if (SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) (void)SetEndOfFile(file);
}

}  // namespace

FolderLock::~FolderLock() {
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

LockAttempt takeFolderLock(const std::string& path) {
  LockAttempt attempt;
  const std::wstring wide = widen(path);
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A lock file this user may only read still locks; the holder's id just is not written.
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    file = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) {
    attempt.error = makeError("cannot open " + path + ": " + systemErrorText(GetLastError()));
    return attempt;
  }
  OVERLAPPED lockedByte = at(0, kLockOffsetHigh);
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                  &lockedByte)) {
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION) {
      attempt.heldElsewhere = true;
      attempt.holderPid = readHolder(file);
      attempt.error = makeError(path + " is locked by another process");
    } else {
      attempt.error = makeError("cannot lock " + path + ": " + systemErrorText(code));
    }
    CloseHandle(file);
    return attempt;
  }
  writeHolder(file);
  attempt.lock.reset(new FolderLock(reinterpret_cast<std::intptr_t>(file)));
  return attempt;
}

}  // namespace forgeloom::platform
