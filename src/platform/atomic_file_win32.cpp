// Crash-safe file replace on Windows: a temporary file in the same folder, flushed to disk, then
// MoveFileExW with MOVEFILE_WRITE_THROUGH, which returns only once the rename is on disk.
// Windows has no permission bits: new files inherit the folder's access list and the mode
// argument has no effect. A file that is replaced keeps its own access list: the temporary file
// gets a copy of it before the rename. (ReplaceFileW would keep it too, but it is not one atomic
// step: it can fail half-way with the target renamed to a backup name.) The owner is not copied:
// setting another owner needs a privilege the program does not have, and the writer owns a file
// it replaces anyway.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h.
#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/state_file_names.h"
#include "platform/wide_text_win32.h"

namespace forgeloom::platform {
namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool close() {
    if (!valid()) return true;
    return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0;
  }
  void reset(HANDLE handle) {
    close();
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// Antivirus scanners, the search indexer and sync tools open files they see change, often
// without sharing delete, and hold them for seconds: a rename over such a file or a delete of it
// fails with a sharing violation or "access denied" until they let go. Such a step is tried
// again for up to ten seconds, with pauses growing from 10 ms to half a second. The callers do
// not hold their locks meanwhile.
// "Access denied" is also what a folder or a read-only file in the way gives for good: a path
// that is one of those is not waited for.
bool mayBeHeld(DWORD error, const std::wstring& path) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

template <typename Step>
bool retryWhileHeld(const std::wstring& path, Step step) {
  const ULONGLONG deadline = GetTickCount64() + 10'000;
  DWORD pause = 10;
  for (;;) {
    if (step()) return true;
    const DWORD error = GetLastError();
    if (!mayBeHeld(error, path) || GetTickCount64() >= deadline) {
      SetLastError(error);
      return false;
    }
    Sleep(pause);
    pause = std::min<DWORD>(pause * 2, 500);
  }
}

// Removes the temporary file unless the rename has consumed it. One that another program holds
// open is waited for like a rename; one still held after that is left to the sweep of leftover
// temporaries at the next start.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::wstring path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (path_.empty()) return;
    retryWhileHeld(path_, [&] {
      return DeleteFileW(path_.c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
    });
  }
  void renamed() { path_.clear(); }

 private:
  std::wstring path_;
};

Error systemError(const std::string& operation, const std::string& path, DWORD error) {
  return makeError(operation + " " + path + ": " + systemErrorText(error));
}

// Opens a file that did not exist before under a name no other writer uses, so two writers (or
// a leftover from a crash) never share a temporary file.
HANDLE openUniqueTemporary(const std::string& path, std::string& temporaryPath) {
  static std::atomic<unsigned long> counter{0};
  for (int tries = 0; tries < 100; ++tries) {
    temporaryPath =
        path + ".tmp." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++counter);
    const HANDLE handle = CreateFileW(widen(temporaryPath).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return handle;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

bool writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file, bytes.data(), size, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool moveOver(const std::wstring& from, const std::wstring& to) {
  return retryWhileHeld(to, [&] {
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  });
}

bool isRegularFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The folder refuses new files, but the file itself may be writable: it is overwritten in place
// and cut to the new length, then flushed.
MaybeError rewriteInPlace(const std::string& path, std::string_view bytes) {
  FileHandle file(CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return systemError("open", path, GetLastError());
  if (!writeAll(file.get(), bytes)) return systemError("write", path, GetLastError());
  if (!SetEndOfFile(file.get())) return systemError("truncate", path, GetLastError());
  if (!FlushFileBuffers(file.get())) return systemError("sync", path, GetLastError());
  if (!file.close()) return systemError("close", path, GetLastError());
  return std::nullopt;
}

// A file with the read-only attribute is marked so on purpose, and the attribute binds
// administrators too: it is not replaced. (MoveFileExW would refuse it as well, but only after
// the temporary file was written, and with a bare "access denied".)
MaybeError refusalToReplace(const std::wstring& widePath, const std::string& path) {
  const DWORD attributes = GetFileAttributesW(widePath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return std::nullopt;
  }
  return makeError(path + " is read-only; it is not replaced");
}

// Gives the temporary file the access list of the file it is about to replace. Inherited entries
// stay inherited: a list that is not protected is set as such, so it follows the folder's.
void copyAccessList(const std::wstring& target, HANDLE temporary) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(target.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return;  // no file to take it from (a new file), or no right to read it: the folder's applies
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  const bool isProtected = GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                           (control & SE_DACL_PROTECTED) != 0;
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      (isProtected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  SetSecurityInfo(temporary, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  LocalFree(descriptor);
}

}  // namespace

std::string finalTarget(const std::string& path) {
  const std::wstring wide = widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return path;
  }
  const FileHandle file(CreateFileW(wide.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return path;  // a link to nothing: it is replaced itself
  std::wstring target(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size =
        GetFinalPathNameByHandleW(file.get(), target.data(), static_cast<DWORD>(target.size()), 0);
    if (size == 0) return path;
    if (size < target.size()) {
      target.resize(size);
      break;
    }
    target.resize(size);
  }
  // "\\?\C:\dir\file" or "\\?\UNC\server\share\file": back to the everyday forms.
  if (target.rfind(L"\\\\?\\UNC\\", 0) == 0) return narrow(L"\\\\" + target.substr(8));
  if (target.rfind(L"\\\\?\\", 0) == 0) return narrow(target.substr(4));
  return narrow(target);
}

MaybeError replaceFileAtomically(const std::string& linkedPath, std::string_view bytes, unsigned) {
  const std::string path = finalTarget(linkedPath);
  const std::wstring widePath = widen(path);
  if (MaybeError refused = refusalToReplace(widePath, path)) return refused;
  std::string temporaryPath;
  FileHandle file(openUniqueTemporary(path, temporaryPath));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED && isRegularFile(widePath)) {
      return rewriteInPlace(path, bytes);
    }
    return systemError("open", temporaryPath, error);
  }
  const std::wstring wideTemporary = widen(temporaryPath);
  TemporaryFile temporary(wideTemporary);

  if (isRegularFile(widePath)) copyAccessList(widePath, file.get());
  if (!writeAll(file.get(), bytes)) return systemError("write", temporaryPath, GetLastError());
  if (!FlushFileBuffers(file.get())) return systemError("sync", temporaryPath, GetLastError());
  if (!file.close()) return systemError("close", temporaryPath, GetLastError());
  if (!moveOver(wideTemporary, widePath)) {
    return systemError("rename " + temporaryPath, path, GetLastError());
  }
  temporary.renamed();
  return std::nullopt;
}

bool processRunning(unsigned long pid) {
  if (pid == GetCurrentProcessId()) return true;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  // Sharing delete lets a writer replace the file while it is being read.
  const FileHandle file(CreateFileW(widen(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::nullopt;  // a folder cannot be opened this way either
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    if (got == 0) return content;
    content.append(buffer, got);
  }
}

StateFileRead readStateFile(const std::string& path) {
  const std::wstring wide = widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};  // absent
    return unreadableStateFile(systemErrorText(error));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};  // absent
  // A file that a scanner holds for a moment is waited for, not taken for unreadable.
  FileHandle file(INVALID_HANDLE_VALUE);
  retryWhileHeld(wide, [&] {
    file.reset(CreateFileW(wide.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid();
  });
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};  // absent
    return unreadableStateFile(systemErrorText(error));
  }
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      return unreadableStateFile(systemErrorText(GetLastError()));
    }
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  return stateFileContent(std::move(bytes));
}

MovedAside moveAside(const std::string& path, std::chrono::system_clock::time_point now) {
  const std::string file = finalTarget(path);
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string aside = asideName(file, now, attempt);
    // Without MOVEFILE_REPLACE_EXISTING a name that is taken fails, and the next one is tried.
    const std::wstring from = widen(file);
    if (retryWhileHeld(from, [&] {
          return MoveFileExW(from.c_str(), widen(aside).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
        })) {
      return {aside, std::nullopt};
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
      return {{}, systemError("rename " + file, aside, error)};
    }
  }
  return {{}, makeError("rename " + file + ": every aside name is taken")};
}

}  // namespace forgeloom::platform
