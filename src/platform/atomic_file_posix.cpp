#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/file_descriptor_posix.h"
#include "platform/state_file_names.h"

namespace forgeloom::platform {

namespace {

// Removes the temporary file unless the rename has consumed it.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void renamed() { path_.clear(); }

 private:
  std::string path_;
};

Error systemError(const std::string& operation, const std::string& path, int error) {
  return makeError(operation + " " + path + ": " + std::system_category().message(error));
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

unsigned modeFor(const std::string& path, unsigned newFileMode) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    return existing.st_mode & 07777;
  }
  return newFileMode;
}

// Opens a file that did not exist before under a name no other writer uses, so two writers (or a
// leftover from a crash) never share a temporary file.
int openUniqueTemporary(const std::string& path, std::string& temporaryPath) {
  static std::atomic<unsigned long> counter{0};
  for (int tries = 0; tries < 100; ++tries) {
    temporaryPath = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
    const int fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Makes the rename itself durable. A file system that cannot sync folders says EINVAL, and a
// folder that may be written but not read (mode 0733) cannot be opened to sync; the rename has
// happened either way, so neither is a failure.
MaybeError syncFolder(const std::string& folder) {
  const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == EACCES) return std::nullopt;
    return systemError("open", folder, errno);
  }
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return systemError("sync", folder, errno);
  return std::nullopt;
}

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folder refuses new files, but the file itself may be writable: it is overwritten in place
// and cut to the new length, then flushed.
MaybeError rewriteInPlace(const std::string& path, std::string_view bytes) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) return systemError("open", path, errno);
  if (writeAll(fd.get(), bytes) != 0) return systemError("write", path, errno);
  if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) {
    return systemError("truncate", path, errno);
  }
  if (::fsync(fd.get()) != 0) return systemError("sync", path, errno);
  if (fd.close() != 0) return systemError("close", path, errno);
  return std::nullopt;
}

// The file's own write permission is kept, whoever runs the program. A file that its owner may
// not write is marked read-only on purpose; the rename of a temporary file would go round that
// mark through the folder, and root, whom no permission bit stops, would write it in place too,
// so the owner's bit is looked at itself. A file that this user may not write (another user's)
// is not replaced either: leave to rename in the folder is no leave to change the file. The
// system's verdict (access, which counts access lists as well) decides that one. A read-only
// file system is left to the write, which names it.
MaybeError refusalToReplace(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if ((info.st_mode & S_IWUSR) == 0) return makeError(path + " is read-only; it is not replaced");
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EPERM)) {
    return makeError(path + " may not be written by this user (" +
                     std::system_category().message(errno) + "); it is not replaced");
  }
  return std::nullopt;
}

}  // namespace

std::string finalTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    char target[PATH_MAX];
    const ssize_t size = ::readlink(current.c_str(), target, sizeof target - 1);
    if (size < 0) return current;  // not a link (or not there): this is the file's own path
    const std::string link(target, static_cast<std::size_t>(size));
    if (link.front() == '/') {
      current = link;
    } else {
      const std::size_t slash = current.rfind('/');
      current = slash == std::string::npos ? link : current.substr(0, slash + 1) + link;
    }
  }
  return path;
}

MaybeError replaceFileAtomically(const std::string& linkedPath, std::string_view bytes,
                                 unsigned newFileMode) {
  const std::string path = finalTarget(linkedPath);
  if (MaybeError refused = refusalToReplace(path)) return refused;
  const unsigned mode = modeFor(path, newFileMode);
  std::string temporaryPath;
  FileDescriptor fd(openUniqueTemporary(path, temporaryPath));
  if (!fd.valid()) {
    const int error = errno;
    if (error == EACCES && isRegularFile(path)) return rewriteInPlace(path, bytes);
    return systemError("open", temporaryPath, error);
  }
  TemporaryFile temporary(temporaryPath);

  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
    return systemError("chmod", temporaryPath, errno);
  }
  if (writeAll(fd.get(), bytes) != 0) return systemError("write", temporaryPath, errno);
  if (::fsync(fd.get()) != 0) return systemError("sync", temporaryPath, errno);
  if (fd.close() != 0) return systemError("close", temporaryPath, errno);
  if (::rename(temporaryPath.c_str(), path.c_str()) != 0) {
    return systemError("rename " + temporaryPath, path, errno);
  }
  temporary.renamed();
  return syncFolder(folderOf(path));
}

bool processRunning(unsigned long pid) {
  if (pid == static_cast<unsigned long>(::getpid())) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // a folder gives EISDIR here
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

StateFileRead readStateFile(const std::string& path) {
  // Not blocking keeps a pipe put in the file's place from holding the start up.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return {};  // absent
    return unreadableStateFile(std::system_category().message(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};  // absent
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return unreadableStateFile(std::system_category().message(errno));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return stateFileContent(std::move(bytes));
}

MovedAside moveAside(const std::string& path, std::chrono::system_clock::time_point now) {
  const std::string file = finalTarget(path);
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string aside = asideName(file, now, attempt);
    struct stat taken {};
    if (::lstat(aside.c_str(), &taken) == 0) continue;
    if (::rename(file.c_str(), aside.c_str()) != 0) {
      return {{}, systemError("rename " + file, aside, errno)};
    }
    return {aside, std::nullopt};
  }
  return {{}, makeError("rename " + file + ": every aside name is taken")};
}

}  // namespace forgeloom::platform
