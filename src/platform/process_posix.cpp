// Child processes on POSIX: posix_spawn (glibc spawns with vfork semantics, so a large
// worker process is never copied), stdout on a pipe read against a deadline, and a bounded
// reap so that a child that closes its stdout and hangs cannot stall the caller.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>

#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/deadline.h"
#include "platform/file_descriptor_posix.h"
#include "platform/process.h"

extern char** environ;

namespace forgeloom::platform {
namespace {

std::string errorText(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  return strerror_r(code, buffer, sizeof buffer);
}

// --- the registry of live children -----------------------------------------------------------

// Starting a child and entering it in the registry happen under this gate, and a shutdown marks
// itself and kills under the same gate: no child can start unseen between the kill and the end of
// the process, however many run at once. The kill runs on the signal watcher's ordinary thread,
// so a mutex serves. A child leaves the registry only once it is a zombie (or killed and about to
// be one), before it is reaped, which keeps its pid from being reused while a kill may name it.
// A child that left the registry stays a "reaping" child until its run has reaped it, so that
// the reaping of orphans (below) never takes a run's own child from it.
std::mutex childrenGate;
bool shuttingDown = false;           // guarded by childrenGate
std::vector<pid_t> liveChildren;     // guarded by childrenGate
std::vector<pid_t> reapingChildren;  // guarded by childrenGate

// The caller holds the gate.
void registerChildLocked(pid_t pid) {
  liveChildren.push_back(pid);
}

void unregisterChild(pid_t pid) {
  const std::lock_guard lock(childrenGate);
  std::erase(liveChildren, pid);
  reapingChildren.push_back(pid);
}

void reapedChild(pid_t pid) {
  const std::lock_guard lock(childrenGate);
  std::erase(reapingChildren, pid);
}

// --- what the chain programs leave behind ----------------------------------------------------

// A chain program may start a program of its own in a new session (setsid): the kill of the
// chain program's process group misses it, and once the chain program has ended it lives on
// under init. This process makes itself the subreaper of everything below it before its first
// child starts, so such an orphan becomes a child of ours instead: the shutdown finds and kills
// it with the rest, and one that ends by itself is reaped here (nobody else would).
void becomeSubreaper() {
#ifdef PR_SET_CHILD_SUBREAPER
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
#endif
}

// Reaps the orphans that came to us and ended. A zombie child that a run still owns stops the
// round: its run reaps it, and a later round takes the rest.
void reapEndedOrphans() {
  const std::lock_guard gate(childrenGate);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
    const pid_t pid = info.si_pid;
    if (std::ranges::find(liveChildren, pid) != liveChildren.end() ||
        std::ranges::find(reapingChildren, pid) != reapingChildren.end()) {
      return;
    }
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
  }
}

// The parent of a process as /proc shows it, unless it is gone or a zombie (nothing to kill).
std::optional<pid_t> livingParentOf(const char* pid) {
  std::ifstream stat(std::string("/proc/") + pid + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses; it ends at the last ')'.
  const std::size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  char state = 0;
  long parent = 0;
  if (std::sscanf(text.c_str() + nameEnd + 1, " %c %ld", &state, &parent) != 2) return std::nullopt;
  if (state == 'Z' || state == 'X') return std::nullopt;
  return static_cast<pid_t>(parent);
}

// Every living process below this one: its children, theirs, and so on.
std::vector<pid_t> livingDescendants() {
  std::unordered_multimap<pid_t, pid_t> childrenOf;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      if (const std::optional<pid_t> parent = livingParentOf(entry->d_name)) {
        childrenOf.emplace(*parent, static_cast<pid_t>(std::atol(entry->d_name)));
      }
    }
    ::closedir(proc);
  }
  std::vector<pid_t> found;
  std::vector<pid_t> parents{::getpid()};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    const auto [first, last] = childrenOf.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      found.push_back(it->second);
      parents.push_back(it->second);
    }
  }
  return found;
}

// Kills every process below this one, again and again until none lives: a process may start
// another as it is killed, and the orphans of a killed one come to us. Bounded, so that a
// process the system cannot end at once (stuck in a device) does not hold the shutdown.
void killDescendants() {
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    const std::vector<pid_t> living = livingDescendants();
    if (living.empty()) return;
    for (const pid_t pid : living) ::kill(pid, SIGKILL);
    const timespec nap{0, 5'000'000};
    ::nanosleep(&nap, nullptr);
  }
}

// --- texts of how a child ended --------------------------------------------------------------

const char* signalName(int signal) {
  switch (signal) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGQUIT:
      return "quit";
    case SIGILL:
      return "illegal instruction";
    case SIGTRAP:
      return "trace/breakpoint trap";
    case SIGABRT:
      return "aborted";
    case SIGBUS:
      return "bus error";
    case SIGFPE:
      return "floating point exception";
    case SIGKILL:
      return "killed";
    case SIGUSR1:
      return "user defined signal 1";
    case SIGSEGV:
      return "segmentation fault";
    case SIGUSR2:
      return "user defined signal 2";
    case SIGPIPE:
      return "broken pipe";
    case SIGALRM:
      return "alarm clock";
    case SIGTERM:
      return "terminated";
    case SIGCHLD:
      return "child exited";
    case SIGCONT:
      return "continued";
    case SIGSTOP:
      return "stopped (signal)";
    case SIGTSTP:
      return "stopped";
    case SIGTTIN:
      return "stopped (tty input)";
    case SIGTTOU:
      return "stopped (tty output)";
    case SIGURG:
      return "urgent I/O condition";
    case SIGXCPU:
      return "CPU time limit exceeded";
    case SIGXFSZ:
      return "file size limit exceeded";
    case SIGVTALRM:
      return "virtual timer expired";
    case SIGPROF:
      return "profiling timer expired";
    case SIGWINCH:
      return "window changed";
    case SIGIO:
      return "I/O possible";
    case SIGSYS:
      return "bad system call";
#ifdef SIGSTKFLT
    case SIGSTKFLT:
      return "stack fault";
#endif
#ifdef SIGPWR
    case SIGPWR:
      return "power failure";
#endif
    default:
      return nullptr;
  }
}

std::string signalText(int signal) {
  const char* name = signalName(signal);
  return name != nullptr ? std::string(name) : "signal " + std::to_string(signal);
}

ProcessOutcome outcomeOf(const siginfo_t& info) {
  const auto number = static_cast<std::uint32_t>(info.si_status);
  switch (info.si_code) {
    case CLD_EXITED:
      return exitedWith(number);
    case CLD_KILLED:
      return {ProcessOutcome::Kind::signalled, number, "signal: " + signalText(info.si_status)};
    case CLD_DUMPED:
      return {ProcessOutcome::Kind::signalled, number,
              "signal: " + signalText(info.si_status) + " (core dumped)"};
    default:
      return {ProcessOutcome::Kind::unknown, 0, ""};
  }
}

// The time left as a poll() timeout: -1 when unlimited.
int pollTimeout(const Deadline& deadline) {
  const std::int64_t ms = deadline.millisecondsLeft();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// --- one started child -----------------------------------------------------------------------

// The child leads a process group of its own, so this reaches whatever it started too: a
// wrapper script's hung program would otherwise outlive the kill, one more for every pass.
void killGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// Owns a started child until it is reaped: whatever path a run takes, the child is killed
// and reaped before the run returns.
class Child {
 public:
  // Enters the child in the registry; the caller holds the gate.
  explicit Child(pid_t pid) : pid_(pid) { registerChildLocked(pid); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!reaped_) killAndReap();
  }

  // Waits for the child to end, but not beyond the deadline. True once it is reaped.
  bool waitUntil(const Deadline& deadline) {
    if (exitedAlready()) return reap();
    const FileDescriptor pidfd(openPidfd());
    if (pidfd.get() >= 0) return waitOnPidfd(pidfd.get(), deadline);
    return waitByPolling(deadline);
  }

  void killAndReap() {
    killGroup(pid_);
    reap();
  }

  // How it ended; unknown until it is reaped, and when the wait failed.
  const ProcessOutcome& outcome() const { return outcome_; }
  const MaybeError& waitError() const { return waitError_; }

 private:
  bool exitedAlready() const {
    siginfo_t info{};
    // WNOWAIT leaves the zombie in place: the pid stays ours until reap() takes it.
    const int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    return rc < 0 ? errno != EINTR : info.si_pid == pid_;
  }

  bool reap() {
    unregisterChild(pid_);
    siginfo_t info{};
    int rc;
    do {
      rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
    } while (rc < 0 && errno == EINTR);
    const int waitErrno = errno;
    reapedChild(pid_);
    reaped_ = true;
    if (rc < 0) {
      waitError_ = makeError("wait: " + errorText(waitErrno));
    } else {
      outcome_ = outcomeOf(info);
    }
    return true;
  }

  int openPidfd() const {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
#else
    return -1;
#endif
  }

  bool waitOnPidfd(int pidfd, const Deadline& deadline) {
    for (;;) {
      pollfd ready{pidfd, POLLIN, 0};
      const int rc = ::poll(&ready, 1, pollTimeout(deadline));
      if (rc > 0) return reap();
      if (rc < 0 && errno != EINTR) return waitByPolling(deadline);
      if (rc == 0 && deadline.expired()) return false;
    }
  }

  // For kernels without pidfd: short naps, growing up to 20 ms, until the child is gone.
  bool waitByPolling(const Deadline& deadline) {
    long napNanoseconds = 100'000;
    for (;;) {
      if (exitedAlready()) return reap();
      if (deadline.expired()) return false;
      const timespec nap{0, napNanoseconds};
      ::nanosleep(&nap, nullptr);
      napNanoseconds = std::min(napNanoseconds * 2, 20'000'000L);
    }
  }

  pid_t pid_;
  bool reaped_ = false;
  ProcessOutcome outcome_{ProcessOutcome::Kind::unknown, 0, ""};
  MaybeError waitError_;
};

// --- spawning --------------------------------------------------------------------------------

class SpawnFileActions {
 public:
  SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

struct OutputPipe {
  FileDescriptor readEnd;
  FileDescriptor writeEnd;
};

std::optional<OutputPipe> openOutputPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  OutputPipe pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
  // If our own standard descriptors are closed, the pipe may land on 0..2, where the child's
  // redirections would overwrite it; move it out of their way.
  if (pipe.writeEnd.get() <= STDERR_FILENO) {
    const int moved = ::fcntl(pipe.writeEnd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return std::nullopt;
    pipe.writeEnd.reset(moved);
  }
  return pipe;
}

// The child's standard error, kept apart: an anonymous file, so that however much the child
// writes there it never waits for a reader, and read back once the child has ended.
FileDescriptor openErrorFile() {
  FileDescriptor file(::memfd_create("velmorad-stderr", MFD_CLOEXEC));
  if (file.valid() && file.get() <= STDERR_FILENO) {
    file.reset(::fcntl(file.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  }
  return file;
}

std::string readErrorFile(int fd) {
  std::string text(kMaxErrorOutputBytes, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t got =
        ::pread(fd, text.data() + filled, text.size() - filled, static_cast<off_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  return text;
}

struct SpawnRequest {
  const std::string& path;
  const std::string& argv0;
  const std::vector<std::string>& args;
  int stdoutFd;
  int stderrFd;  // -1: the null device
};

// Starts the child with stdin and stderr on the null device (stderr on its own file when asked),
// stdout on the pipe, in a process
// group of its own (Ctrl-C reaches it through killRunningChildren), and a clean signal state: the
// worker blocks SIGINT/SIGTERM in its threads and may ignore SIGPIPE, and neither may leak into the
// chain program. Returns the pid or the errno of the failure.
int spawnChild(const SpawnRequest& request, pid_t& pid) {
  SpawnFileActions actions;
  ::posix_spawn_file_actions_adddup2(actions.get(), request.stdoutFd, STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (request.stderrFd >= 0) {
    ::posix_spawn_file_actions_adddup2(actions.get(), request.stderrFd, STDERR_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }

  SpawnAttributes attributes;
  sigset_t noSignals;
  sigemptyset(&noSignals);
  sigset_t allSignals;
  sigfillset(&allSignals);
  ::posix_spawnattr_setsigmask(attributes.get(), &noSignals);
  ::posix_spawnattr_setsigdefault(attributes.get(), &allSignals);
  ::posix_spawnattr_setpgroup(attributes.get(), 0);
  ::posix_spawnattr_setflags(
      attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.reserve(request.args.size() + 2);
  argv.push_back(const_cast<char*>(request.argv0.c_str()));
  for (const std::string& arg : request.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  return ::posix_spawn(&pid, request.path.c_str(), actions.get(), attributes.get(), argv.data(),
                       environ);
}

// --- reading the output ----------------------------------------------------------------------

enum class ReadEnd { endOfFile, deadline, tooLarge, failed };

struct ReadOutcome {
  ReadEnd end;
  int error = 0;
};

// A pipe holds 64 KiB by default, so a listing of megabytes would cost the child and us a
// wake-up per 64 KiB. Once an output fills the pipe, the pipe is enlarged to this (the
// unprivileged maximum of a default system).
constexpr std::size_t kLargePipeBytes = std::size_t{1} << 20;
constexpr std::size_t kDefaultPipeBytes = std::size_t{64} << 10;
// The least first reservation: most chain replies are far smaller.
constexpr std::size_t kFirstReservation = 4096;

// The reader drains the pipe until a read finds it empty and only then waits, so a busy
// producer costs one system call per chunk instead of two. The read end is ours alone (the
// child's write end is a separate open file), and a fresh pipe has no other status flags.
bool makeNonBlocking(int fd) {
  return ::fcntl(fd, F_SETFL, O_NONBLOCK) == 0;
}

std::size_t enlargePipe(int fd) {
#ifdef F_SETPIPE_SZ
  // Refused above /proc/sys/fs/pipe-max-size; the pipe then keeps its size and only the
  // speed-up is lost.
  const int size = ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kLargePipeBytes));
  if (size > 0) return static_cast<std::size_t>(size);
#else
  (void)fd;
#endif
  return kDefaultPipeBytes;
}

// The output string, read into in place: each read lands in the string's spare capacity, so
// no byte is copied twice and, with a fitting first reservation, the string never regrows.
// Bytes are made part of the string (zeroed) just before a read needs them, each byte once,
// and the string is cut back to what was read when the sink goes.
class OutputSink {
 public:
  OutputSink(std::string& output, std::size_t expectedBytes)
      : output_(output), filled_(output.size()) {
    output_.reserve(std::max(std::min(expectedBytes, kMaxOutputBytes) + 1, kFirstReservation));
  }
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;
  ~OutputSink() { output_.resize(filled_); }

  // Room for the next read: at most `wanted` bytes, and one byte beyond the cap so that an
  // output over it shows.
  std::span<char> room(std::size_t wanted) {
    if (filled_ == output_.capacity()) grow();
    const std::size_t size =
        std::min({output_.capacity() - filled_, wanted, kMaxOutputBytes + 1 - filled_});
    if (output_.size() < filled_ + size) output_.resize(filled_ + size);
    return {output_.data() + filled_, size};
  }

  // Keeps `got` bytes of the last room; false once the output is over the cap, which then
  // keeps exactly the cap.
  bool commit(std::size_t got) {
    filled_ += got;
    if (filled_ <= kMaxOutputBytes) return true;
    filled_ = kMaxOutputBytes;
    return false;
  }

 private:
  // Moves what was read into a block twice as large, but never beyond the cap and its one byte,
  // so an output at the cap holds at most the old block and the new one at once: under twice the
  // cap. The string's own growth would not keep to that: reserve() rounds any size below twice
  // the current capacity up to twice it, past the cap.
  void grow() {
    std::size_t size = std::max(filled_ * 2, kFirstReservation);
    // Straight to the full size once doubling would reach the cap: a block of exactly the cap
    // would only have to grow by its last byte, and be copied whole for it.
    if (size >= kMaxOutputBytes) size = kMaxOutputBytes + 1;
    std::string larger;
    larger.reserve(size);
    larger.assign(output_.data(), filled_);
    output_.swap(larger);
  }

  std::string& output_;
  std::size_t filled_;
};

ReadOutcome readAll(int fd, const Deadline& deadline, std::size_t expectedBytes,
                    std::string& output) {
  if (!makeNonBlocking(fd)) return {ReadEnd::failed, errno};
  // A large expected output gets the large pipe at once; otherwise the first full pipe asks.
  bool pipeEnlarged = expectedBytes > kDefaultPipeBytes;
  std::size_t pipeBytes = pipeEnlarged ? enlargePipe(fd) : kDefaultPipeBytes;
  OutputSink sink(output, expectedBytes);
  for (;;) {
    if (deadline.expired()) return {ReadEnd::deadline};
    const std::span<char> room = sink.room(pipeBytes);
    const ssize_t got = ::read(fd, room.data(), room.size());
    const int readError = errno;
    if (!sink.commit(got > 0 ? static_cast<std::size_t>(got) : 0)) return {ReadEnd::tooLarge};
    if (got > 0) {
      if (!pipeEnlarged && static_cast<std::size_t>(got) >= kDefaultPipeBytes) {
        pipeBytes = enlargePipe(fd);
        pipeEnlarged = true;
      }
      continue;
    }
    if (got == 0) return {ReadEnd::endOfFile};
    if (readError == EINTR) continue;
    if (readError != EAGAIN && readError != EWOULDBLOCK) return {ReadEnd::failed, readError};
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, pollTimeout(deadline));
    if (polled < 0 && errno != EINTR) return {ReadEnd::failed, errno};
  }
}

MaybeError runError(const std::string& program, std::chrono::milliseconds timeLimit,
                    const ReadOutcome& read, bool ended, const Child& child) {
  switch (read.end) {
    case ReadEnd::tooLarge:
      return makeError(program + ": " + outputTooLargeText());
    case ReadEnd::failed:
      return makeError(program + ": read output: " + errorText(read.error));
    case ReadEnd::deadline:
      break;
    case ReadEnd::endOfFile:
      if (!ended) break;  // it closed its output but did not end in time
      if (child.waitError()) return child.waitError();
      if (!child.outcome().exitedWithZero()) return makeError(child.outcome().text);
      return std::nullopt;
  }
  return makeError(program + ": killed after the time limit of " + durationText(timeLimit));
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

Error notFound(std::string_view name) {
  return makeError("exec: " + quotedName(name) + ": executable file not found in $PATH");
}

}  // namespace

ExecutableLookup findExecutable(std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (name.front() != '/') {
      return {"", makeError("exec: " + quotedName(name) + ": relative path refused")};
    }
    if (!isExecutableFile(path)) {
      return {"", makeError("exec: " + quotedName(name) + ": not an executable file")};
    }
    return {std::move(path), std::nullopt};
  }
  const char* searchPath = std::getenv("PATH");
  if (name.empty() || searchPath == nullptr) return {"", notFound(name)};

  std::string_view rest(searchPath);
  std::string candidate;
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // Empty entries mean the working directory and relative ones depend on it: never search
    // those, or a file dropped into the working directory would run as the chain program.
    if (!entry.empty() && entry.front() == '/') {
      candidate.assign(entry);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (isExecutableFile(candidate)) return {std::move(candidate), std::nullopt};
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {"", notFound(name)};
}

ProcessResult runProcess(std::string_view name, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeLimit, std::size_t expectedOutputBytes,
                         StandardError standardError) {
  const Deadline deadline(timeLimit);
  const std::string program(name);
  ProcessResult result;
  const ExecutableLookup found = programToStart(name, args);
  if (found.error) {
    result.error = found.error;
    return result;
  }
  std::optional<OutputPipe> pipe = openOutputPipe();
  if (!pipe) {
    result.error = makeError(program + ": pipe: " + errorText(errno));
    return result;
  }

  FileDescriptor errorFile;
  if (standardError == StandardError::apart) {
    errorFile = openErrorFile();
    if (!errorFile.valid()) {
      result.error = makeError(program + ": standard error file: " + errorText(errno));
      return result;
    }
  }

  becomeSubreaper();
  std::unique_lock gate(childrenGate);
  if (shuttingDown) {
    result.error = makeError(program + ": not started: the program is shutting down");
    return result;
  }
  pid_t pid = 0;
  const int spawnError =
      spawnChild({found.path, program, args, pipe->writeEnd.get(), errorFile.get()}, pid);
  pipe->writeEnd.reset();  // the child holds the only write end now: EOF comes when it ends
  if (spawnError != 0) {
    result.error = makeError(program + ": " + errorText(spawnError));
    return result;
  }
  Child child(pid);
  gate.unlock();

  const ReadOutcome read =
      readAll(pipe->readEnd.get(), deadline, expectedOutputBytes, result.output);
  pipe->readEnd.reset();
  const bool ended = read.end == ReadEnd::endOfFile && child.waitUntil(deadline);
  if (!ended) child.killAndReap();
  result.outcome = child.outcome();
  if (!ended) result.outcome.kind = ProcessOutcome::Kind::killed;
  result.error = runError(program, timeLimit, read, ended, child);
  if (errorFile.valid()) result.errorOutput = readErrorFile(errorFile.get());
  reapEndedOrphans();
  return result;
}

void killRunningChildren() {
  const std::lock_guard gate(childrenGate);
  shuttingDown = true;
  for (const pid_t pid : liveChildren) killGroup(pid);
  killDescendants();
}

}  // namespace forgeloom::platform
