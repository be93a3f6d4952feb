// The folder lock on POSIX systems: flock on the lock file, which belongs to the open file and
// is released by the kernel when the process ends. The descriptor is close-on-exec, so a child
// process that outlives us cannot keep the lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/folder_lock.h"

namespace forgeloom::platform {
namespace {

std::string systemReason(int code) {
  return std::strerror(code);
}

// The leading decimal digits of the file, or 0.
unsigned long readHolder(int fd) {
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  return holderPidOf(std::string_view(text, static_cast<std::size_t>(got)));
}

// Written over the start of the file, then cut to length, so a reader never sees it empty.
void writeHolder(int fd) {
  const std::string text = std::to_string(static_cast<unsigned long>(::getpid())) + "\n";
  if (::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
    // A failed cut leaves a longer earlier id behind the newline; the reader stops at it.
    const int cut = ::ftruncate(fd, static_cast<off_t>(text.size()));
    (void)cut;
  }
}

}  // namespace

FolderLock::~FolderLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  if (folderHandle_ >= 0) ::close(static_cast<int>(folderHandle_));
}

namespace {

// An exclusive flock without waiting: 0, or the errno of the refusal.
int lockExclusive(int fd) {
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  return locked == 0 ? 0 : errno;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The holder writes its id into the lock file, so the lock file must be a regular file of its
// own. A symbolic link would lead the write to a file elsewhere (for root: any file, truncated to
// a process id), a second name of another file (a hard link) would be that file, and a pipe or a
// device is no file at all: each is refused, saying which, and nothing is written. The name is
// opened without following a link, and the open file itself is examined, so nothing can be
// swapped in between. Not blocking keeps a pipe in its place from holding the open up.
constexpr int kLockFileFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

Error refusal(const std::string& path, const char* what) {
  return makeError(path + what +
                   "; only a regular file is used as the lock file (remove it and start again)");
}

// Why a name that could not be opened is no lock file (a link, a folder), or nothing.
std::optional<Error> refusalOfName(const std::string& path, int openError) {
  if (openError != ELOOP && openError != EISDIR) return std::nullopt;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISLNK(info.st_mode)) return refusal(path, " is a symbolic link");
  if (!S_ISREG(info.st_mode)) return refusal(path, " is not a regular file");
  return std::nullopt;
}

// Why the open file is no lock file, or nothing.
std::optional<Error> refusalOfFile(const std::string& path, int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return makeError("cannot examine " + path + ": " + systemReason(errno));
  }
  if (!S_ISREG(info.st_mode)) return refusal(path, " is not a regular file");
  if (info.st_nlink > 1) return refusal(path, " has other names (hard links)");
  return std::nullopt;
}

}  // namespace

// The lock file is the lock, and it carries the holder's id. A folder that refuses new files (a
// read-only folder whose state file may still be written in place) cannot get one, so the
// folder itself is locked too whenever it can be opened: a process that had to do without the
// lock file still excludes, and is excluded by, one that has it. Both descriptors are
// close-on-exec, so a chain program that outlives us holds neither.
LockAttempt takeFolderLock(const std::string& path) {
  LockAttempt attempt;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kLockFileFlags, 0644);
  // A lock file this user may only read still locks; the holder's id just is not written.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    fd = ::open(path.c_str(), O_RDONLY | kLockFileFlags);
  }
  const int fileError = errno;
  std::optional<Error> refused = fd >= 0 ? refusalOfFile(path, fd) : refusalOfName(path, fileError);
  if (refused) {
    if (fd >= 0) ::close(fd);
    attempt.error = std::move(*refused);
    return attempt;
  }
  const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && folder < 0) {
    attempt.error = makeError("cannot open " + path + ": " + systemReason(fileError));
    return attempt;
  }
  int code = fd >= 0 ? lockExclusive(fd) : 0;
  if (code == 0 && folder >= 0) code = lockExclusive(folder);
  if (code != 0) {
    if (code == EWOULDBLOCK) {
      attempt.heldElsewhere = true;
      attempt.holderPid = fd >= 0 ? readHolder(fd) : 0;
      attempt.error = makeError(path + " is locked by another process");
    } else {
      attempt.error = makeError("cannot lock " + path + ": " + systemReason(code));
    }
    if (fd >= 0) ::close(fd);
    if (folder >= 0) ::close(folder);
    return attempt;
  }
  if (fd >= 0) writeHolder(fd);
  attempt.lock.reset(new FolderLock(fd, folder));
  return attempt;
}

}  // namespace forgeloom::platform
