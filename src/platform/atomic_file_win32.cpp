// Crash-safe file replace on Windows: a temporary file in the same folder, flushed to disk, then
// MoveFileExW with MOVEFILE_WRITE_THROUGH, which returns only once the rename is on disk.
// Windows has no permission bits: new files inherit the folder's access list and the mode
// argument has no effect.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/atomic_file.h"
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

 private:
  HANDLE handle_;
};

// Removes the temporary file unless the rename has consumed it.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::wstring path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) DeleteFileW(path_.c_str());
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

// A reader that opened the target without FILE_SHARE_DELETE (a virus scanner, an editor, the
// indexer) blocks the replace for a moment; a few short retries ride that out.
bool moveOver(const std::wstring& from, const std::wstring& to) {
  DWORD pause = 10;
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = GetLastError();
    if (attempt == 4 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
      SetLastError(error);
      return false;
    }
    Sleep(pause);
    pause *= 2;
  }
}

}  // namespace

MaybeError replaceFileAtomically(const std::string& path, std::string_view bytes, unsigned) {
  std::string temporaryPath;
  FileHandle file(openUniqueTemporary(path, temporaryPath));
  if (!file.valid()) return systemError("open", temporaryPath, GetLastError());
  const std::wstring wideTemporary = widen(temporaryPath);
  TemporaryFile temporary(wideTemporary);

  if (!writeAll(file.get(), bytes)) return systemError("write", temporaryPath, GetLastError());
  if (!FlushFileBuffers(file.get())) return systemError("sync", temporaryPath, GetLastError());
  if (!file.close()) return systemError("close", temporaryPath, GetLastError());
  if (!moveOver(wideTemporary, widen(path))) {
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

}  // namespace forgeloom::platform
