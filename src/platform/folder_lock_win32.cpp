// The folder lock on Windows: LockFileEx on one byte far beyond the end of the lock file, so the
// bytes that hold the holder's process id stay readable to a refused process. Windows releases
// the lock when the handle is closed or its process ends; the handle is not inheritable.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <optional>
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

// The holder writes its id into the lock file, so the lock file must be a regular file of its
// own. A symbolic link or a junction would lead the write to a file elsewhere, a second name of
// another file (a hard link) would be that file, and a folder or a device is no file at all: each
// is refused, saying which, and nothing is written. The name is opened as it is, a reparse point
// itself rather than what it leads to, and the open file is examined, so nothing can be swapped in
// between. Reparse points that are not links (a cloud file's placeholder, say) are files of their
// own and are opened as usual.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openLockFileAs(const std::wstring& wide, DWORD access, DWORD disposition, DWORD flags) {
  return CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

bool isLink(DWORD attributes, DWORD reparseTag) {
  // Name surrogates (symbolic links, junctions, mount points) stand for another name.
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparseTag);
}

HANDLE openLockFileWith(const std::wstring& wide, DWORD flags) {
  HANDLE file = openLockFileAs(wide, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, flags);
  // A lock file this user may only read still locks; the holder's id just is not written.
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    file = openLockFileAs(wide, GENERIC_READ, OPEN_EXISTING, flags);
  }
  return file;
}

HANDLE openLockFile(const std::wstring& wide) {
  HANDLE file = openLockFileWith(wide, FILE_FLAG_OPEN_REPARSE_POINT);
  if (file == INVALID_HANDLE_VALUE) return file;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      !isLink(tag.FileAttributes, tag.ReparseTag)) {
    CloseHandle(file);
    file = openLockFileWith(wide, 0);
  }
  return file;
}

Error refusal(const std::string& path, const char* what) {
  return makeError(path + what +
                   "; only a regular file is used as the lock file (remove it and start again)");
}

// Why a name that could not be opened is no lock file (a folder, a link to one), or nothing.
std::optional<Error> refusalOfName(const std::wstring& wide, const std::string& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(wide.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  FindClose(search);
  if (isLink(found.dwFileAttributes, found.dwReserved0)) {
    return refusal(path, " is a symbolic link");
  }
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return refusal(path, " is not a regular file");
  }
  return std::nullopt;
}

// Why the open file is no lock file, or nothing.
std::optional<Error> refusalOfFile(HANDLE file, const std::string& path) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) ||
      !GetFileInformationByHandle(file, &info)) {
    return makeError("cannot examine " + path + ": " + systemErrorText(GetLastError()));
  }
  if (isLink(tag.FileAttributes, tag.ReparseTag)) return refusal(path, " is a symbolic link");
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      GetFileType(file) != FILE_TYPE_DISK) {
    return refusal(path, " is not a regular file");
  }
  if (info.nNumberOfLinks > 1) return refusal(path, " has other names (hard links)");
  return std::nullopt;
}

}  // namespace

FolderLock::~FolderLock() {
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

LockAttempt takeFolderLock(const std::string& path) {
  LockAttempt attempt;
  const std::wstring wide = widen(path);
  HANDLE file = openLockFile(wide);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    attempt.error = refusalOfName(wide, path)
                        .value_or(makeError("cannot open " + path + ": " + systemErrorText(error)));
    return attempt;
  }
  if (std::optional<Error> refused = refusalOfFile(file, path)) {
    CloseHandle(file);
    attempt.error = std::move(*refused);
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
