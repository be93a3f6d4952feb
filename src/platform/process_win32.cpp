// Child processes on Windows: the program is resolved through PATH here (only .exe and .com, so
// no value from the chain ever reaches a command interpreter), started with CreateProcessW and a
// command line quoted by the MSVC runtime's rules, stdin and stderr on NUL, and stdout on a
// named pipe read with overlapped I/O, so the calling thread waits for data and for the
// deadline in one wait: no reader thread, no polling.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "platform/command_line_win32.h"
#include "platform/deadline.h"
#include "platform/process.h"
#include "platform/wide_text_win32.h"

namespace forgeloom::platform {
namespace {

// The exit status a run's child gets when the time limit or a stop request ends it.
constexpr UINT kKilledExitStatus = 1;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE handle = nullptr) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The time left as a wait timeout.
DWORD waitMillis(const Deadline& deadline) {
  const std::int64_t ms = deadline.millisecondsLeft();
  if (ms < 0) return INFINITE;
  return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

// --- the registry of live children -----------------------------------------------------------

// Starting a child and entering it in the table happen under this gate, and a shutdown marks
// itself under the same gate before it kills: no child can start unseen between the kill and
// the end of the process. The console control handler runs on an ordinary thread, so a mutex
// serves. A handle leaves the table before it is closed, so a kill never names a reused value.
std::mutex childrenGate;
bool shuttingDown = false;  // guarded by childrenGate

// What a kill needs: the run's own job when the child is in one, else only the child.
struct ChildTree {
  HANDLE process = nullptr;
  HANDLE job = nullptr;

  bool operator==(const ChildTree&) const = default;
};

std::vector<ChildTree> liveChildren;  // guarded by childrenGate

// A wrapper that runs the real program without replacing itself leaves the program as a
// grandchild; ending only the child would leave that running until the worker exits. The run's
// job holds the whole tree, so one call ends all of it. Without a job (an older system that
// cannot nest one inside the global job) only the child itself can be reached.
void killTree(const ChildTree& tree) {
  if (tree.job != nullptr && TerminateJobObject(tree.job, kKilledExitStatus)) return;
  TerminateProcess(tree.process, kKilledExitStatus);
}

class RegisteredChild {
 public:
  // Enters the child; the caller holds the gate.
  explicit RegisteredChild(ChildTree tree) : tree_(tree) { liveChildren.push_back(tree_); }
  RegisteredChild(const RegisteredChild&) = delete;
  RegisteredChild& operator=(const RegisteredChild&) = delete;
  ~RegisteredChild() {
    const std::lock_guard lock(childrenGate);
    std::erase(liveChildren, tree_);
  }

 private:
  ChildTree tree_;
};

// Every child joins one job that kills its members when the last handle to it closes, which
// happens when this process ends in any way, TerminateProcess included: no chain program
// outlives the worker.
HANDLE childJob() {
  static const HANDLE job = [] {
    HANDLE created = CreateJobObjectW(nullptr, nullptr);
    if (created == nullptr) return created;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
      CloseHandle(created);
      return HANDLE{nullptr};
    }
    return created;
  }();
  return job;
}

// --- the command line ------------------------------------------------------------------------

// One argument as the MSVC runtime (and CommandLineToArgvW) reads it back: quoted when empty or
// when it holds white space or a quote; inside quotes, backslashes are literal except before a
// quote, where each is doubled and the quote escaped; trailing ones are doubled so they do not
// escape the closing quote.
void appendQuoted(std::string& line, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line.append(2 * backslashes + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, '\\');
  line += '"';
}

// CreateProcessW's limit, counting the terminating null.
constexpr std::size_t kMaxCommandLine = 32767;

// --- finding the program ---------------------------------------------------------------------

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// "C:\dir" or "\\server\share": neither depends on the working folder or the current drive.
bool isFullyQualified(std::string_view path) {
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      isSeparator(path[2])) {
    return true;
  }
  return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool hasRunnableExtension(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string extension = lowerCase(name.substr(name.size() - 4));
  return extension == ".exe" || extension == ".com";
}

std::optional<std::string> environmentVariable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return narrow(value);
}

// Splits a list at semicolons outside double quotes and drops the quotes, as the shell does
// for PATH ("C:\a;b";C:\c is two entries).
std::vector<std::string> splitList(std::string_view list) {
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (const char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.emplace_back();
    } else {
      entries.back() += c;
    }
  }
  return entries;
}

// The extensions to try, in the order PATHEXT gives them, but only .com and .exe: a .bat or
// .cmd runs through cmd.exe, which would read the chain's values as commands.
std::vector<std::string> runnableExtensions() {
  std::vector<std::string> extensions;
  for (const std::string& entry : splitList(environmentVariable(L"PATHEXT").value_or(""))) {
    const std::string extension = lowerCase(entry);
    if ((extension == ".com" || extension == ".exe") &&
        std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) {
      extensions.push_back(extension);
    }
  }
  if (extensions.empty()) extensions = {".com", ".exe"};
  return extensions;
}

bool isRegularFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program at base: base itself when it names a .exe or .com, else base with each runnable
// extension appended.
std::optional<std::string> programAt(const std::string& base,
                                     const std::vector<std::string>& extensions) {
  if (hasRunnableExtension(base)) {
    if (isRegularFile(base)) return base;
    return std::nullopt;
  }
  for (const std::string& extension : extensions) {
    std::string candidate = base + extension;
    if (isRegularFile(candidate)) return candidate;
  }
  return std::nullopt;
}

Error notFound(std::string_view name) {
  return makeError("exec: " + quotedName(name) + ": executable file not found in %PATH%");
}

// --- the output pipe -------------------------------------------------------------------------

struct OutputPipe {
  Handle readEnd;   // ours, overlapped
  Handle writeEnd;  // the child's stdout, inheritable
};

// Only the account that runs the worker may open an output pipe. The default descriptor of a
// named pipe lets every account open it for reading, and one that connects before our own
// client end takes the only instance, so the run fails; with this descriptor nobody else can
// open it at all. Null when the descriptor cannot be made: the pipe is then not created.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    const Handle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) return;
    LPWSTR sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
      return;
    }
    // Protected (P), so nothing is inherited; one entry: full access for this account.
    const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                         &descriptor_, nullptr);
  }
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
  ~OwnerOnlySecurity() { LocalFree(descriptor_); }

  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// A name nobody can guess: with one from the process id and a counter, any local account could
// create the pipe first and make every chain run fail.
std::optional<std::wstring> unpredictablePipeName() {
  unsigned char random[16];
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return std::nullopt;
  }
  std::wstring name = L"\\\\.\\pipe\\forgeloom-";
  for (const unsigned char byte : random) {
    name += static_cast<wchar_t>(kLowerHexDigits[byte >> 4]);
    name += static_cast<wchar_t>(kLowerHexDigits[byte & 0xf]);
  }
  return name;
}

// Anonymous pipes cannot do overlapped I/O, so the pipe is a named one. Its name is random, it
// has one instance that must be the first of that name (so never one that somebody else made),
// it refuses remote clients, and only this account may open it; our own client end is the only
// one ever opened.
std::optional<OutputPipe> openOutputPipe() {
  static const OwnerOnlySecurity security;
  const std::optional<std::wstring> name = unpredictablePipeName();
  if (!name || security.descriptor() == nullptr) return std::nullopt;
  SECURITY_ATTRIBUTES ownerOnly{sizeof(SECURITY_ATTRIBUTES), security.descriptor(), FALSE};
  OutputPipe pipe;
  pipe.readEnd.reset(CreateNamedPipeW(
      name->c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0,
      &ownerOnly));
  if (!pipe.readEnd.valid()) return std::nullopt;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe.writeEnd.reset(CreateFileW(name->c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pipe.writeEnd.valid()) return std::nullopt;
  return pipe;
}

Handle openNullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The child's standard error, kept apart: a temporary file that goes when its last handle closes,
// so that however much the child writes there it never waits for a reader; read back once the
// child has ended.
Handle openErrorFile() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"vel", 0, path) == 0) {
    return Handle();
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(
      path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

std::string readErrorFile(HANDLE file) {
  std::string text(kMaxErrorOutputBytes, '\0');
  OVERLAPPED from{};  // from the start, whatever the child's writes left the position at
  DWORD got = 0;
  if (!ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, &from)) got = 0;
  text.resize(got);
  return text;
}

// --- starting the child ----------------------------------------------------------------------

// Only the three standard handles are handed to the child: without the list, CreateProcessW
// with inheritance on would pass every inheritable handle of this process, such as our own
// standard output when it is a pipe, and a child holding a copy of another run's pipe would keep
// that run from seeing the end of its output.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(std::exchange(list_, nullptr));
    }
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

struct Started {
  Handle process;
  Handle job;  // the run's own job, or none when the child could not be put in one
  DWORD error = 0;

  ChildTree tree() const { return {process.get(), job.valid() ? job.get() : nullptr}; }
};

// The run's own job, nested inside the global one (the child is in that one first). Systems
// before Windows 8, and some Wine versions, refuse a second job: the run then goes without.
Handle ownJob(HANDLE process) {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.valid() && !AssignProcessToJobObject(job.get(), process)) job.reset();
  return job;
}

// The caller holds the gate, so a shutdown cannot come between the start and the child's entry
// in the job and the table.
Started startChild(const std::string& path, const std::string& line, OutputPipe& pipe,
                   HANDLE errorFile) {
  Started started;
  const bool errorsKept = errorFile != nullptr;
  const Handle input = openNullDevice(GENERIC_READ);
  const Handle errors = errorsKept ? Handle() : openNullDevice(GENERIC_WRITE);
  if (!input.valid() || (!errorsKept && !errors.valid())) {
    started.error = GetLastError();
    return started;
  }
  const HANDLE errorHandle = errorsKept ? errorFile : errors.get();
  // Each handle once: the list of handles a child inherits takes no duplicates.
  std::vector<HANDLE> handles{input.get(), pipe.writeEnd.get(), errorHandle};
  const InheritedHandles inherited(std::move(handles));
  if (inherited.list() == nullptr) {
    started.error = GetLastError();
    return started;
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = pipe.writeEnd.get();
  startup.StartupInfo.hStdError = errorHandle;
  startup.lpAttributeList = inherited.list();

  std::wstring wideLine = widen(line);
  PROCESS_INFORMATION info{};
  // Suspended until it is in the job, so not even a grandchild escapes it. No console window:
  // the chain program has nothing to show, and the console's Ctrl-C stays ours to handle.
  const BOOL created = CreateProcessW(widen(path).c_str(), wideLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED | CREATE_NO_WINDOW |
                                          CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                      nullptr, nullptr, &startup.StartupInfo, &info);
  const DWORD error = GetLastError();
  pipe.writeEnd.reset();  // the child holds the only write end now: EOF comes when it ends
  if (!created) {
    started.error = error;
    return started;
  }
  const Handle thread(info.hThread);
  started.process.reset(info.hProcess);
  if (childJob() != nullptr) AssignProcessToJobObject(childJob(), info.hProcess);
  started.job = ownJob(info.hProcess);
  ResumeThread(info.hThread);
  return started;
}

// --- reading the output ----------------------------------------------------------------------

enum class ReadEnd { endOfFile, deadline, tooLarge, failed };

struct ReadOutcome {
  ReadEnd end;
  DWORD error = 0;
};

// One overlapped read, waited for until the deadline. Gives the bytes read (0 at the end of
// the output) or the outcome that ends the reading.
class PipeReader {
 public:
  explicit PipeReader(HANDLE pipe)
      : pipe_(pipe), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  bool ready() const { return event_.valid(); }

  std::optional<ReadOutcome> read(const Deadline& deadline, char* buffer, DWORD size, DWORD& got) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_.get();
    got = 0;
    if (!ReadFile(pipe_, buffer, size, nullptr, &overlapped)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) return ReadOutcome{ReadEnd::endOfFile};
      if (error != ERROR_IO_PENDING) return ReadOutcome{ReadEnd::failed, error};
      const DWORD waited = WaitForSingleObject(event_.get(), waitMillis(deadline));
      if (waited != WAIT_OBJECT_0) {
        // The buffer must outlive the read: cancel it and wait until the system lets go.
        CancelIoEx(pipe_, &overlapped);
        GetOverlappedResult(pipe_, &overlapped, &got, TRUE);
        if (waited == WAIT_TIMEOUT) return ReadOutcome{ReadEnd::deadline};
        return ReadOutcome{ReadEnd::failed, GetLastError()};
      }
    }
    if (!GetOverlappedResult(pipe_, &overlapped, &got, FALSE)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) return ReadOutcome{ReadEnd::endOfFile};
      return ReadOutcome{ReadEnd::failed, error};
    }
    return std::nullopt;
  }

 private:
  HANDLE pipe_;
  Handle event_;
};

// Makes room for `needed` bytes: twice the capacity, but never beyond the cap, so an output at
// the cap holds at most the old block and the new one at once, under twice the cap. The string's
// own growth would not keep to that: it rounds any size below twice its capacity up to twice it.
void reserveWithinCap(std::string& output, std::size_t needed) {
  if (needed <= output.capacity()) return;
  std::string larger;
  larger.reserve(std::min(std::max(needed, output.capacity() * 2), kMaxOutputBytes));
  larger.assign(output);
  output.swap(larger);
}

ReadOutcome readAll(HANDLE pipe, const Deadline& deadline, std::string& output) {
  PipeReader reader(pipe);
  if (!reader.ready()) return {ReadEnd::failed, GetLastError()};
  std::vector<char> buffer(65536);
  for (;;) {
    if (deadline.expired()) return {ReadEnd::deadline};
    DWORD got = 0;
    const std::optional<ReadOutcome> end =
        reader.read(deadline, buffer.data(), static_cast<DWORD>(buffer.size()), got);
    // A read cancelled at the deadline may still have delivered bytes: keep them, up to the cap.
    const std::size_t kept = std::min<std::size_t>(got, kMaxOutputBytes - output.size());
    reserveWithinCap(output, output.size() + kept);
    output.append(buffer.data(), kept);
    if (kept < got) return {ReadEnd::tooLarge};
    if (end) return *end;
  }
}

// --- the end of the child --------------------------------------------------------------------

struct ChildEnd {
  bool ended = false;
  ProcessOutcome outcome{ProcessOutcome::Kind::unknown, 0, ""};
};

// For a process that the wait saw end. Its exit status may be any value, STILL_ACTIVE (259)
// included, so only the wait says whether it still runs.
ChildEnd endOf(HANDLE process) {
  DWORD status = 0;
  if (!GetExitCodeProcess(process, &status)) {
    return {true, {ProcessOutcome::Kind::unknown, 0, "exit status unknown"}};
  }
  return {true, exitedWith(status)};
}

ChildEnd waitForChild(HANDLE process, const Deadline& deadline) {
  if (WaitForSingleObject(process, waitMillis(deadline)) != WAIT_OBJECT_0) return {};
  return endOf(process);
}

// Terminating only starts the end; the wait is bounded all the same, so a child stuck in the
// kernel cannot hold the caller.
ChildEnd killChild(const ChildTree& tree) {
  killTree(tree);
  if (WaitForSingleObject(tree.process, 10'000) != WAIT_OBJECT_0) return {};
  return endOf(tree.process);
}

MaybeError runError(const std::string& program, std::chrono::milliseconds timeLimit,
                    const ReadOutcome& read, const ChildEnd& child) {
  switch (read.end) {
    case ReadEnd::tooLarge:
      return makeError(program + ": " + outputTooLargeText());
    case ReadEnd::failed:
      return makeError(program + ": read output: " + systemErrorText(read.error));
    case ReadEnd::deadline:
      break;
    case ReadEnd::endOfFile:
      if (!child.ended) break;  // it closed its output but did not end in time
      if (!child.outcome.exitedWithZero()) return makeError(child.outcome.text);
      return std::nullopt;
  }
  return makeError(program + ": killed after the time limit of " + durationText(timeLimit));
}

}  // namespace

// The runtime reads the program name up to the first blank, or between quotes, with no escapes.
std::string commandLine(std::string_view argv0, const std::vector<std::string>& args) {
  std::string line;
  if (argv0.find_first_of(" \t") != std::string_view::npos) {
    line = "\"" + std::string(argv0) + "\"";
  } else {
    line = argv0;
  }
  for (const std::string& arg : args) {
    line += ' ';
    appendQuoted(line, arg);
  }
  return line;
}

ExecutableLookup findExecutable(std::string_view name) {
  const std::vector<std::string> extensions = runnableExtensions();
  if (name.find_first_of("/\\:") != std::string_view::npos) {
    if (!isFullyQualified(name)) {
      return {"", makeError("exec: " + quotedName(name) + ": relative path refused")};
    }
    std::optional<std::string> program = programAt(std::string(name), extensions);
    if (!program) {
      return {"", makeError("exec: " + quotedName(name) + ": not an executable file")};
    }
    return {std::move(*program), std::nullopt};
  }
  const std::optional<std::string> searchPath = environmentVariable(L"PATH");
  if (name.empty() || !searchPath) return {"", notFound(name)};

  for (std::string entry : splitList(*searchPath)) {
    // Empty and relative entries depend on the working folder (or the current drive): never
    // search those, or a file dropped there would run as the chain program.
    if (!isFullyQualified(entry)) continue;
    if (!isSeparator(entry.back())) entry += '\\';
    std::optional<std::string> program = programAt(entry + std::string(name), extensions);
    if (program) return {std::move(*program), std::nullopt};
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
  const std::string line = commandLine(program, args);
  if (line.size() >= kMaxCommandLine) {
    result.error = makeError(program + ": command line longer than 32767 characters");
    return result;
  }
  std::optional<OutputPipe> pipe = openOutputPipe();
  if (!pipe) {
    result.error = makeError(program + ": pipe: " + systemErrorText(GetLastError()));
    return result;
  }

  Handle errorFile;
  if (standardError == StandardError::apart) {
    errorFile = openErrorFile();
    if (!errorFile.valid()) {
      result.error =
          makeError(program + ": standard error file: " + systemErrorText(GetLastError()));
      return result;
    }
  }

  std::unique_lock gate(childrenGate);
  if (shuttingDown) {
    result.error = makeError(program + ": not started: the program is shutting down");
    return result;
  }
  const Started started =
      startChild(found.path, line, *pipe, errorFile.valid() ? errorFile.get() : nullptr);
  if (!started.process.valid()) {
    result.error = makeError(program + ": " + systemErrorText(started.error));
    return result;
  }
  const RegisteredChild registered(started.tree());
  gate.unlock();

  result.output.reserve(std::min(expectedOutputBytes, kMaxOutputBytes));
  const ReadOutcome read = readAll(pipe->readEnd.get(), deadline, result.output);
  pipe->readEnd.reset();
  ChildEnd child;
  if (read.end == ReadEnd::endOfFile) child = waitForChild(started.process.get(), deadline);
  const bool killed = !child.ended;
  if (killed) child = killChild(started.tree());
  result.outcome = child.outcome;
  if (killed) result.outcome.kind = ProcessOutcome::Kind::killed;
  result.error = runError(program, timeLimit, read, killed ? ChildEnd{} : child);
  if (errorFile.valid()) result.errorOutput = readErrorFile(errorFile.get());
  return result;
}

void killRunningChildren() {
  const std::lock_guard lock(childrenGate);
  shuttingDown = true;
  for (const ChildTree& tree : liveChildren) killTree(tree);
}

}  // namespace forgeloom::platform
