/*
 * Starts the forgeloom binary as a child process, collects its output while it runs, and scripts
 * the chain program it calls. A Running has one reader thread per output stream; both append to
 * strings guarded by mu_ and count openStreams_ down, and the waiting methods watch that state
 * through changed_. Ending goes in a fixed order: kill() makes the process end, then collect()
 * joins the readers and takes the exit status. ChainTest talks to the scripted chain through files
 * in chainDir_: replies are written there before or during a run, and calls.log is read back from
 * it. The process half exists twice, for Windows and for POSIX, while the waiting logic and
 * ChainTest are shared.
 */
#include "e2e/harness.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "support/temp_path.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace forgeloom::e2e {
namespace fs = std::filesystem;

std::string hostPath(const std::string& path) {
  return testing::hostPath(path);
}

#ifdef _WIN32
namespace {

std::wstring widen(const std::string& text) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  std::wstring wide(
      static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)),
      L'\0');
  // The first call only measured. The length is passed explicitly, so neither call counts or
  // writes a terminating null.
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

// Quoted for the C runtime's argument splitting: the words arrive as they are.
void appendQuoted(std::wstring& line, const std::wstring& word) {
  // An empty word must be quoted too, or it would vanish from the command line and shift the words
  // after it.
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += word;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote. There they are doubled and one more escapes the
    // quote, so one backslash and a quote become three backslashes and a quote; before other
    // characters they are copied as counted.
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Trailing backslashes end up before the closing quote, so they are doubled to keep it a
  // delimiter: a word with a space that ends in one backslash is written with two.
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// Windows compares variable names without regard to case, hence the upper case. An entry without
// an equals sign counts as a bare name, which lets environmentBlock() pass either form.
std::string nameOf(const std::string& entry) {
  std::string name = entry.substr(0, entry.find('='));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// The variables given, plus the few that any Windows program needs to load system libraries
// and to find its temporary folder, sorted by name as the system expects.
std::wstring environmentBlock(std::vector<std::string> environment) {
  for (const char* name : {"SystemRoot", "windir", "TEMP", "TMP"}) {
    const bool given = std::any_of(environment.begin(), environment.end(),
                                   [&](const std::string& e) { return nameOf(e) == nameOf(name); });
    char value[32768];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    // A value too long for the buffer makes the call return the size it needs, which is not below
    // the buffer size, so such a variable is left out, as is an unset one.
    if (!given && length > 0 && length < sizeof value) {
      environment.push_back(std::string(name) + "=" + value);
    }
  }
  std::sort(environment.begin(), environment.end(),
            [](const std::string& a, const std::string& b) { return nameOf(a) < nameOf(b); });
  std::wstring block;
  for (const std::string& entry : environment) block += widen(entry) + L'\0';
  // Each entry ends in its own null; this extra one marks the end of the block.
  block += L'\0';
  return block;
}

// Handles are kept as integers, so the header can declare Running without including windows.h.
HANDLE asHandle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

// Ctrl-C goes to every process on a console, this one too while it is attached to a child's.
BOOL WINAPI ignoreConsoleEvents(DWORD) {
  return TRUE;
}

}  // namespace

// Started on a console of its own (hidden), so that a Ctrl-C sent there reaches it and no
// other program of the test run.
Running::Running(const Words& args, const fs::path& workDir,
                 const std::vector<std::string>& environment, std::string program) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr;
  HANDLE outWrite = nullptr;
  HANDLE errRead = nullptr;
  HANDLE errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inheritable, 0) ||
      !CreatePipe(&errRead, &errWrite, &inheritable, 0)) {
    std::abort();
  }
  // The pipes were created with both ends inheritable, but the child should get only the write
  // ends.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  // Standard input is the null device, so a child that reads it sees the end at once instead of
  // waiting for a keyboard.
  const HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = input;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;

  std::wstring line;
  appendQuoted(line, widen(program));
  for (const std::string& arg : args) {
    line += L' ';
    appendQuoted(line, widen(arg));
  }
  std::wstring block = environmentBlock(environment);
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it gets the mutable buffer of line. The
  // flag for a Unicode environment is needed because the block holds wide characters.
  if (!CreateProcessW(widen(program).c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_CONSOLE, block.data(),
                      workDir.wstring().c_str(), &startup, &info)) {
    ADD_FAILURE() << "cannot start " << program << ": error " << GetLastError();
    std::abort();
  }
  CloseHandle(info.hThread);
  // The child has its own copies by now. While this process held a write end, the reader threads
  // would never see the end of the stream.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  CloseHandle(input);
  process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
  processId_ = info.dwProcessId;
  // Two threads drain the pipes independently, so a child that fills one pipe cannot block while
  // the other is being read.
  outReader_ = std::thread(
      [this, stream = reinterpret_cast<std::intptr_t>(outRead)] { readInto(stream, out_); });
  errReader_ = std::thread(
      [this, stream = reinterpret_cast<std::intptr_t>(errRead)] { readInto(stream, err_); });
}

void Running::readInto(std::intptr_t stream, std::string& sink) {
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    const bool read = ReadFile(asHandle(stream), buffer, sizeof buffer, &got, nullptr);
    std::lock_guard lock(mu_);
    // A read fails once the last write end is closed, which is the normal end here. The count
    // changes under the lock so that a waiter cannot miss the notification.
    if (!read || got == 0) {
      --openStreams_;
      changed_.notify_all();
      break;
    }
    sink.append(buffer, got);
    changed_.notify_all();
  }
  CloseHandle(asHandle(stream));
}

// Joining comes first: after it no thread writes out_ or err_, so they are read without the lock.
// It may run only once per process, because it joins the threads and gives up the handle.
Finished Running::collect() {
  outReader_.join();
  errReader_.join();
  WaitForSingleObject(asHandle(process_), INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(asHandle(process_), &status);
  CloseHandle(asHandle(process_));
  reaped_ = true;
  Finished finished;
  finished.exitStatus = static_cast<int>(status);
  finished.out = out_;
  finished.err = err_;
  return finished;
}

// A termination request is a Ctrl-C on the child's console: this process joins that console for
// the moment, and leaves it once the child has ended.
void Running::kill(StopBy how) {
  const HANDLE process = asHandle(process_);
  if (how == StopBy::request) {
    // The static registers the handler once for the whole test process, before the first Ctrl-C is
    // sent.
    static const bool ignoring = SetConsoleCtrlHandler(ignoreConsoleEvents, TRUE);
    // A process can be attached to one console at a time, so it must leave its own before joining
    // the child's.
    FreeConsole();
    const bool sent =
        ignoring && AttachConsole(processId_) && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    const bool ended = sent && WaitForSingleObject(process, 30'000) == WAIT_OBJECT_0;
    FreeConsole();
    if (ended) return;
    ADD_FAILURE() << "forgeloom did not end after Ctrl-C (error " << GetLastError() << ")";
  }
  // Also reached when a request did not end the child, so that collect() does not wait forever.
  // The status given here is the one collect() reports.
  TerminateProcess(process, static_cast<UINT>(kKilledStatus));
}

#else
Running::Running(const Words& args, const fs::path& workDir,
                 const std::vector<std::string>& environment, std::string program) {
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the child. The copies made on descriptors 1
  // and 2 below do not carry the flag and stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

  std::vector<std::string> argvStore{program};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into argvStore, so they are taken only after it is complete; growing it
  // later could move the strings.
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = environment;
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::abort();
  }
  process_ = pid;
  processId_ = static_cast<unsigned long>(pid);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must go, or the readers would never see end of file after the child
  // exits.
  close(outPipe[1]);
  close(errPipe[1]);
  outReader_ = std::thread([this, fd = outPipe[0]] { readInto(fd, out_); });
  errReader_ = std::thread([this, fd = errPipe[0]] { readInto(fd, err_); });
}

void Running::readInto(std::intptr_t stream, std::string& sink) {
  const int fd = static_cast<int>(stream);
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // An interrupted read is retried. Zero (end of file) and any other error both end the stream
    // below.
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mu_);
    if (n <= 0) {
      --openStreams_;
      changed_.notify_all();
      break;
    }
    sink.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  close(fd);
}

Finished Running::collect() {
  outReader_.join();
  errReader_.join();
  int status = 0;
  while (waitpid(static_cast<pid_t>(process_), &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  Finished finished;
  // A death by signal is mapped the way shells do it: SIGTERM (15) gives 143 and SIGKILL (9) gives
  // 137, matching kStoppedStatus and kKilledStatus.
  finished.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  finished.out = out_;
  finished.err = err_;
  return finished;
}

// Only sends the signal and returns; collect() waits for the end.
void Running::kill(StopBy how) {
  ::kill(static_cast<pid_t>(process_), how == StopBy::kill ? SIGKILL : SIGTERM);
}
#endif

Running::~Running() {
  // Destroying a thread that is still joinable would terminate the test program, so a process
  // nobody collected is stopped and joined here.
  if (!reaped_) stop();
}

bool Running::waitForOut(const std::function<bool(const std::string&)>& done,
                         std::chrono::seconds bound) {
  // The condition may also depend on things other than the output (the chain's call log),
  // so it is checked again at short intervals, not only when output arrives.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::unique_lock lock(mu_);
  // The condition runs with mu_ held, so it must not call a method of this object that locks it.
  // It is checked before the end of the streams, so output that arrived last still counts.
  while (!done(out_)) {
    if (openStreams_ == 0 || std::chrono::steady_clock::now() >= deadline) return false;
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

// Ends in collect(), so neither stop() nor wait() may follow it on the same object.
Finished Running::stop(StopBy how) {
  kill(how);
  return collect();
}

Finished Running::wait(std::chrono::seconds bound) {
  {
    std::unique_lock lock(mu_);
    // Both streams being closed stands for the end of the process.
    if (!changed_.wait_for(lock, bound, [&] { return openStreams_ == 0; })) {
      ADD_FAILURE() << "forgeloom did not end within the bound";
      // The lock is still held here, which is fine because kill() does not take it. It must be
      // released before collect(), since the readers need it to record their end.
      kill(StopBy::kill);
    }
  }
  return collect();
}

void ChainTest::SetUp() {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // The random number keeps runs of the same test apart, and the test name makes a folder easy to
  // find.
  root_ = fs::temp_directory_path() /
          ("forgeloom-e2e-" + std::to_string(std::random_device()()) + "-" + name);
  fs::remove_all(root_);
  workDir_ = root_ / "work";
  chainDir_ = root_ / "chain";
  fs::create_directories(workDir_);
  fs::create_directories(chainDir_);
}

void ChainTest::TearDown() {
  // After a failure the folder stays, with its replies and call log, for inspection.
  if (!HasFailure()) fs::remove_all(root_);
}

// Writes two files, the output and the exit status, and truncates both, so a later reply for the
// same name replaces the earlier one, even within a test.
void ChainTest::respond(const std::string& name, const std::string& output, int exitStatus) {
  std::ofstream(chainDir_ / (name + ".out"), std::ios::binary | std::ios::trunc) << output;
  std::ofstream(chainDir_ / (name + ".exit"), std::ios::trunc) << exitStatus;
}

void ChainTest::inBlock(const std::string& name, int code, const std::string& rawLog) {
  // The code takes the first line and the log the rest: code 5 with the log "failed" gives "5", a
  // newline, then "failed".
  std::ofstream(chainDir_ / (name + ".block"), std::ios::binary | std::ios::trunc) << code << "\n"
                                                                                   << rawLog;
}

void ChainTest::notFoundFor(const std::string& name, int asks) {
  std::ofstream(chainDir_ / (name + ".pending"), std::ios::trunc) << asks;
}

void ChainTest::chainFile(const std::string& name, const std::string& text) {
  std::ofstream(chainDir_ / name, std::ios::binary | std::ios::trunc) << text;
}

void ChainTest::removeChainFile(const std::string& name) {
  // Removing a file that does not exist is no error.
  std::filesystem::remove(chainDir_ / name);
}

void ChainTest::withoutTxHashes() {
  // The file stays empty; its presence is the switch.
  std::ofstream(chainDir_ / "no-txhash", std::ios::trunc);
}

// Reads one run per line, with tabs between the words. Before the first run there is no log, the
// stream fails to open and the result is empty.
std::vector<Words> ChainTest::calls() const {
  std::ifstream in(chainDir_ / "calls.log");
  std::vector<Words> result;
  std::string line;
  while (std::getline(in, line)) {
    Words words{""};
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\t') {
        words.emplace_back();
      } else if (line[i] == '\\' && i + 1 < line.size()) {
        const char next = line[++i];
        // Undoes the escapes that keep a word free of real tabs and newlines: backslash t is a
        // tab, backslash n a newline, and any other escaped character, such as a second backslash,
        // stands for itself.
        words.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next;
      } else {
        words.back() += line[i];
      }
    }
    result.push_back(words);
  }
  return result;
}

std::vector<Words> ChainTest::callsButTxQueries() const {
  std::vector<Words> result;
  for (Words& call : calls()) {
    // Both words must match, so "query tx" with a hash is dropped while a query for something else
    // is kept.
    if (call.size() < 2 || call[0] != "query" || call[1] != "tx") result.push_back(std::move(call));
  }
  return result;
}

std::unique_ptr<Running> ChainTest::start(const Words& args,
                                          const std::vector<std::string>& environment) {
  // The child gets these variables and the caller's, not the environment of the test process (on
  // Windows, environmentBlock() adds a few).
  std::vector<std::string> all{"PATH=" + hostPath(FORGELOOM_CHAIN_DIR),
                               "SCRIPTED_CHAIN_DIR=" + chainDir_.string()};
  all.insert(all.end(), environment.begin(), environment.end());
  return std::make_unique<Running>(args, workDir_, all);
}

Finished ChainTest::runToEnd(const Words& args, const std::vector<std::string>& environment) {
  return start(args, environment)->wait();
}

}  // namespace forgeloom::e2e
