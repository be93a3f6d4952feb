#include "platform/process.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_path.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h
#include <tlhelp32.h>
#endif

namespace forgeloom::platform {
namespace {

using namespace std::chrono_literals;
using forgeloom::testing::ScopedEnv;
using forgeloom::testing::ScopedWorkingDirectory;
using forgeloom::testing::TempDir;

using forgeloom::testing::kPathListSeparator;
using forgeloom::testing::programFileName;

const std::string kChild = forgeloom::testing::hostPath(FORGELOOM_TEST_CHILD);
#ifdef _WIN32
const std::string kNotFound = R"(exec: "velmorad": executable file not found in %PATH%)";
// TerminateProcess gives the child this status.
const std::string kKilled = "exit status 1";
#else
const std::string kNotFound = R"(exec: "velmorad": executable file not found in $PATH)";
const std::string kKilled = "signal: killed";
#endif

ProcessResult runChild(const std::vector<std::string>& args,
                       std::chrono::milliseconds limit = std::chrono::minutes(1)) {
  return runProcess(kChild, args, limit);
}

void writeFile(const std::filesystem::path& path, const std::string& content,
               std::filesystem::perms perms = std::filesystem::perms::owner_all) {
  std::ofstream(path) << content;
  std::filesystem::permissions(path, perms);
}

std::string joinPath(const std::vector<std::string>& entries) {
  std::string list;
  for (const std::string& entry : entries) {
    if (!list.empty()) list += kPathListSeparator;
    list += entry;
  }
  return list;
}

TEST(ExitStatusText, DecimalBelow65536AndHexAbove) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "exit status 0"},           {1, "exit status 1"},
      {255, "exit status 255"},       {65535, "exit status 65535"},
      {65536, "exit status 0x10000"}, {0xC0000005u, "exit status 0xc0000005"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(exitStatusText(status), text);
}

TEST(DurationText, CompactNotation) {
  const std::pair<long long, const char*> cases[] = {
      {0, "0s"},          {300, "300ms"},        {1000, "1s"},
      {1500, "1.5s"},     {60'000, "1m0s"},      {120'000, "2m0s"},
      {61'500, "1m1.5s"}, {3'600'000, "1h0m0s"}, {3'723'004, "1h2m3.004s"},
      {-1500, "-1.5s"},
  };
  for (const auto& [ms, text] : cases) {
    EXPECT_EQ(durationText(std::chrono::milliseconds(ms)), text) << ms;
  }
}

TEST(RunProcess, HowTheChildEndedDecidesTheError) {
  using Kind = ProcessOutcome::Kind;
  struct Case {
    std::vector<std::string> args;
    Kind kind;
    std::uint32_t code;
    const char* text;
    bool failed;
  };
  const Case cases[] = {
      {{"exit", "0"}, Kind::exited, 0, "exit status 0", false},
      {{"exit", "1"}, Kind::exited, 1, "exit status 1", true},
      {{"exit", "255"}, Kind::exited, 255, "exit status 255", true},
#ifdef _WIN32
      // A crash ends a Windows program with its NTSTATUS as exit status.
      {{"exit", "0xC0000005"}, Kind::exited, 0xC0000005u, "exit status 0xc0000005", true},
      // The value GetExitCodeProcess gives for a process that still runs, here a real status.
      {{"exit", "259"}, Kind::exited, 259, "exit status 259", true},
#else
      {{"signal", std::to_string(SIGKILL)}, Kind::signalled, SIGKILL, "signal: killed", true},
      {{"signal", std::to_string(SIGTERM)}, Kind::signalled, SIGTERM, "signal: terminated", true},
#endif
  };
  for (const Case& c : cases) {
    const ProcessResult result = runChild(c.args);
    EXPECT_EQ(result.outcome.kind, c.kind) << c.args.back();
    EXPECT_EQ(result.outcome.code, c.code) << c.args.back();
    EXPECT_TRUE(result.outcome.started()) << c.args.back();
    EXPECT_EQ(result.outcome.exitedWithZero(), !c.failed) << c.args.back();
    EXPECT_EQ(result.outcome.text, c.text) << c.args.back();
    ASSERT_EQ(result.error.has_value(), c.failed) << c.args.back();
    if (c.failed) {
      EXPECT_EQ(result.error->message, c.text);
    }
  }
}

TEST(RunProcess, AProgramNotFoundNeverStarted) {
  const ProcessResult result =
      runProcess("forgeloom-no-such-program", {}, std::chrono::seconds(10));
  EXPECT_EQ(result.outcome.kind, ProcessOutcome::Kind::notStarted);
  EXPECT_FALSE(result.outcome.started());
  EXPECT_EQ(result.outcome.text, "");
  ASSERT_TRUE(result.error);
}

// Each argument must arrive as the same bytes, whatever it holds: on Windows that depends on
// quoting the command line exactly as the child's C runtime splits it again.
TEST(RunProcess, PassesArgumentsVerbatimWithoutAShell) {
  const std::vector<std::string> words = {
      "",
      "a b",
      "\"q\"",
      "say \"hi\" now",
      "trailing\\",
      "two trailing\\\\",
      "back\\\"quote",
      "C:\\Program Files\\velmora\\",
      "\\\\server\\share",
      "tab\there",
      "line\nbreak",
      "\u00fcnic\u00f8de \u2713 \u65e5\u672c \U0001F680",
      "$HOME",
      "%PATH%",
      "*",
      "a&b|c<d>e^f",
      "-x",
      "\"",
      "\\",
      " ",
      "\t",
      "\v",
      "end space ",
      "\"\"",
      "\\\\\"",
      "a\\\\\"b c",
      "a\\b c\\\\",
      "\\\"\\",
      "\"lead and trail\\\"",
      "x\\ y\\",
      "no-break\u00a0space",
      "--home=C:\\x y\\",
  };
  std::vector<std::string> args = {"args"};
  args.insert(args.end(), words.begin(), words.end());
  const ProcessResult result = runChild(args);
  ASSERT_FALSE(result.error) << result.error->message;
  std::string expected;
  for (const std::string& word : words) expected += "[" + word + "]\n";
  EXPECT_EQ(result.output, expected);
}

// The system passes arguments as NUL-terminated strings: "7\0" "9" would reach the child as "7".
// Such a run is refused before anything starts.
TEST(RunProcess, ArgumentHoldingNulIsRefusedAndNothingStarts) {
  using namespace std::string_literals;
  const ProcessResult result = runChild({"args", "ok", "7"s + '\0' + "9"});
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message,
            kChild +
                ": argument 3 \"7\\x009\" holds a NUL character and would be cut short; not "
                "started");
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.outcome.text, "");  // never started
}

TEST(RunProcess, StdinIsEmptyAndStderrIsNotCaptured) {
  EXPECT_EQ(runChild({"stdin"}).output, "0");
  const ProcessResult noisy = runChild({"stderr", "noise"});
  EXPECT_FALSE(noisy.error);
  EXPECT_EQ(noisy.output, "");
}

TEST(RunProcess, OutputOfAFailedRunIsKept) {
  // The child must have started and printed before the limit ends it; on a loaded machine (or
  // under Wine) a start can take longer than a short limit, so the limit grows until it has.
  ProcessResult result;
  for (const auto limit : {300ms, 2000ms, 10000ms, 30000ms}) {
    result = runChild({"print-sleep", "partial", "60000"}, limit);
    if (!result.output.empty()) break;
  }
  EXPECT_EQ(result.output, "partial");
  ASSERT_TRUE(result.error);
}

TEST(RunProcess, ReadsLargeOutputWhole) {
  const std::size_t size = 8 * 1024 * 1024;
  const ProcessResult result = runChild({"big", std::to_string(size)});
  ASSERT_FALSE(result.error) << result.error->message;
  ASSERT_EQ(result.output.size(), size);
  EXPECT_EQ(result.output.find_first_not_of('x'), std::string::npos);
}

// An output over the cap ends the run with a clear error and keeps exactly the cap; one of
// exactly the cap is an ordinary output. The second child would print without end.
TEST(RunProcess, OutputIsCappedAt256MiB) {
  EXPECT_EQ(outputTooLargeText(), "output larger than 256 MiB");
  const ProcessResult full = runChild({"big", std::to_string(kMaxOutputBytes)});
  ASSERT_FALSE(full.error) << full.error->message;
  EXPECT_EQ(full.output.size(), kMaxOutputBytes);

  const ProcessResult endless = runChild({"big", std::to_string(std::size_t{1} << 50)});
  ASSERT_TRUE(endless.error);
  EXPECT_EQ(endless.error->message, kChild + ": output larger than 256 MiB");
  EXPECT_EQ(endless.output.size(), kMaxOutputBytes);
  EXPECT_EQ(endless.output.find_first_not_of('x'), std::string::npos);
  EXPECT_FALSE(endless.outcome.text.empty());  // it was ended, not left running
}

// The expected size only shapes how the output is read (its first reservation, the pipe
// size): outputs around the pipe's 64 KiB and across several reads come back whole and in
// order whatever the guess.
TEST(RunProcess, OutputIsWholeAndInOrderWhateverTheExpectedSize) {
  const std::vector<std::string> args = {"count", "30000"};
  std::string expected;
  for (int i = 0; i < 30000; ++i) expected += "[" + std::to_string(i) + "]\n";
  const std::size_t size = expected.size();
  for (const std::size_t hint : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, size - 1, size,
                                 size + 1, std::size_t{64} << 20}) {
    const ProcessResult result = runProcess(kChild, args, 1min, hint);
    ASSERT_FALSE(result.error) << result.error->message;
    EXPECT_EQ(result.output, expected) << "expected size " << hint;
  }
  const ProcessResult small = runProcess(kChild, {"print", "ok"}, 1min, std::size_t{64} << 20);
  EXPECT_EQ(small.output, "ok");
}

TEST(RunProcess, KillsAChildThatOutlivesTheTimeLimit) {
  // A child that keeps its output open, and one that closes it but does not end.
  for (const char* mode : {"sleep", "hang-closed"}) {
    const ProcessResult result = runChild({mode, "60000"}, 300ms);
    ASSERT_TRUE(result.error) << mode;
    EXPECT_EQ(result.error->message, kChild + ": killed after the time limit of 300ms") << mode;
    EXPECT_EQ(result.outcome.text, kKilled) << mode;
    EXPECT_EQ(result.outcome.kind, ProcessOutcome::Kind::killed) << mode;
  }
}

#ifdef _WIN32
// A wrapper that starts the real program as its own child and waits for it; it prints the
// program's process id first.
const std::string kWrapper = kChild;
const std::vector<std::string> kWrapperArgs = {"grandchild", "600000"};

bool processGone(const std::string& pid) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(pid));
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}
#else
// A wrapper script that runs the real program without exec.
const std::string kWrapper = "/bin/sh";
const std::vector<std::string> kWrapperArgs = {"-c", "sleep 600 & echo $!; wait"};

// A zombie whose parent does not reap it counts as gone.
bool processGone(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string self, command, state;
  return !(stat >> self >> command >> state) || state == "Z";
}
#endif

TEST(RunProcess, TimeLimitKillsWhatTheChildStartedToo) {
  // The wrapper must have started its program and printed the id before the limit ends it; on a
  // loaded machine (or under Wine) that can take longer than a short limit, so the limit grows.
  ProcessResult result;
  for (const std::chrono::milliseconds limit : {300ms, 2000ms, 10000ms, 30000ms}) {
    result = runProcess(kWrapper, kWrapperArgs, limit);
    ASSERT_TRUE(result.error);
    EXPECT_NE(result.error->message.find("killed after the time limit"), std::string::npos)
        << result.error->message;
    if (result.output.find('\n') != std::string::npos) break;
  }
  const std::string grandchild = result.output.substr(0, result.output.find('\n'));
  ASSERT_FALSE(grandchild.empty()) << "the wrapper never printed its program's id";
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  while (!processGone(grandchild) && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(processGone(grandchild)) << "process " << grandchild << " outlived the kill";
}

// The ids of the processes whose parent has the id `parent` (running or not yet reaped).
std::vector<std::string> childrenOf(const std::string& parent) {
  std::vector<std::string> children;
#ifdef _WIN32
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (std::to_string(entry.th32ParentProcessID) == parent) {
      children.push_back(std::to_string(entry.th32ProcessID));
    }
  }
  CloseHandle(snapshot);
#else
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, command, state, ppid;
    if (stat >> pid >> command >> state >> ppid && ppid == parent) children.push_back(pid);
  }
#endif
  return children;
}

std::string ownProcessId() {
#ifdef _WIN32
  return std::to_string(GetCurrentProcessId());
#else
  return std::to_string(::getpid());
#endif
}

bool hasChildProcess() {
  return !childrenOf(ownProcessId()).empty();
}

TEST(RunProcessDeathTest, ShutdownKillsTheLiveRunAndStartsNoOther) {
  // Shutting down is for good, so it runs in a process of its own.
  EXPECT_EXIT(
      {
        auto run = std::async(std::launch::async, [] { return runChild({"sleep", "60000"}); });
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (!hasChildProcess() && std::chrono::steady_clock::now() < giveUp) {
          std::this_thread::sleep_for(5ms);
        }
        killRunningChildren();
        if (run.wait_for(30s) != std::future_status::ready) std::_Exit(2);
        if (run.get().outcome.text != kKilled) std::_Exit(3);
        const ProcessResult later = runChild({"print", "x"});
        if (!later.error || later.error->message.find("shutting down") == std::string::npos) {
          std::_Exit(4);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// However many runs are live (the dashboard can have more than one loop task, each with its run),
// the shutdown reaches every child.
TEST(RunProcessDeathTest, ShutdownKillsEveryLiveRun) {
  EXPECT_EXIT(
      {
        constexpr std::size_t kRuns = 100;
        std::vector<std::future<ProcessResult>> runs;
        // A time limit far beyond the waits below, so only the shutdown can end the children.
        for (std::size_t i = 0; i < kRuns; ++i) {
          runs.push_back(std::async(std::launch::async, [] {
            return runChild({"sleep", "600000"}, 10min);
          }));
        }
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (childrenOf(ownProcessId()).size() < kRuns &&
               std::chrono::steady_clock::now() < giveUp) {
          std::this_thread::sleep_for(5ms);
        }
        if (childrenOf(ownProcessId()).size() < kRuns) std::_Exit(2);
        killRunningChildren();
        const auto giveUpEnd = std::chrono::steady_clock::now() + 60s;
        for (std::future<ProcessResult>& run : runs) {
          if (run.wait_until(giveUpEnd) != std::future_status::ready) std::_Exit(3);
          if (run.get().outcome.text != kKilled) std::_Exit(4);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RunProcessDeathTest, ShutdownKillsWhatTheLiveRunStartedToo) {
  EXPECT_EXIT(
      {
        auto run =
            std::async(std::launch::async, [] { return runProcess(kWrapper, kWrapperArgs, 1min); });
        std::vector<std::string> grandchildren;
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (grandchildren.empty() && std::chrono::steady_clock::now() < giveUp) {
          for (const std::string& child : childrenOf(ownProcessId())) {
            const std::vector<std::string> found = childrenOf(child);
            grandchildren.insert(grandchildren.end(), found.begin(), found.end());
          }
          std::this_thread::sleep_for(5ms);
        }
        if (grandchildren.empty()) std::_Exit(2);
        killRunningChildren();
        if (run.wait_for(30s) != std::future_status::ready) std::_Exit(3);
        const auto giveUpGone = std::chrono::steady_clock::now() + 30s;
        while (!processGone(grandchildren.front()) &&
               std::chrono::steady_clock::now() < giveUpGone) {
          std::this_thread::sleep_for(5ms);
        }
        std::_Exit(processGone(grandchildren.front()) ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

#ifdef _WIN32
// Every pipe, event, NUL and process handle of a run is closed on every way it can end.
TEST(RunProcess, ReleasesHandlesOnEveryPath) {
  const TempDir dir;
  writeFile(dir.path() / "velmorad.exe", "not a program\n");
  const ScopedEnv path("PATH", dir.path().string());
  const auto openHandles = [] {
    DWORD count = 0;
    EXPECT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &count));
    return count;
  };
  runChild({"exit", "0"});  // the first run opens handles that live as long as the process
  const DWORD before = openHandles();

  runChild({"exit", "3"});
  runChild({"sleep", "60000"}, 100ms);
  runChild({"hang-closed", "60000"}, 100ms);
  runProcess("velmorad", {}, 1s);         // fails to start
  runProcess("missing-program", {}, 1s);  // not found

  EXPECT_EQ(openHandles(), before);
}

// Another account could create the output pipe's name before a run if it could guess it; the
// names that the process id and a run counter would give are taken here, and runs still work.
TEST(RunProcess, OutputPipeNameCannotBeTakenFirst) {
  std::vector<HANDLE> squatted;
  for (int run = 1; run <= 1000; ++run) {
    const std::wstring name = L"\\\\.\\pipe\\forgeloom-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(run);
    squatted.push_back(
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr));
    ASSERT_NE(squatted.back(), INVALID_HANDLE_VALUE) << run;
  }
  for (int i = 0; i < 3; ++i) {
    const ProcessResult result = runChild({"print", "ok"});
    ASSERT_FALSE(result.error) << result.error->message;
    EXPECT_EQ(result.output, "ok");
  }
  for (const HANDLE pipe : squatted) CloseHandle(pipe);
}

TEST(RunProcess, StartFailureGivesThePlatformError) {
  const TempDir dir;
  writeFile(dir.path() / "velmorad.exe", "not a program\n");
  const ScopedEnv path("PATH", dir.path().string());
  const ProcessResult result = runProcess("velmorad", {"tx"}, 1s);
  ASSERT_TRUE(result.error);
  // The system's own wording follows the prefix; it differs between Windows versions.
  EXPECT_EQ(result.error->message.rfind("velmorad: ", 0), 0u) << result.error->message;
  EXPECT_GT(result.error->message.size(), std::string("velmorad: ").size());
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.outcome.text, "");
}

TEST(FindExecutable, SkipsEmptyAndRelativeEntriesAndUnusableFiles) {
  // Names that are not programs here: no extension, a batch file (it would run through cmd.exe
  // with the chain's values as its arguments), a folder.
  const TempDir unusable;
  writeFile(unusable.path() / "velmorad", "MZ");
  writeFile(unusable.path() / "velmorad.cmd", "@echo off\r\n");
  writeFile(unusable.path() / "velmorad.bat", "@echo off\r\n");
  const TempDir directory;
  std::filesystem::create_directory(directory.path() / "velmorad.exe");
  const TempDir good;
  const auto program = good.link("velmorad", kChild);

  const ScopedEnv pathExt("PATHEXT", ".BAT;.CMD;.EXE;.COM");
  const ScopedEnv path("PATH",
                       joinPath({"", "relative", ".", "\\", "C:relative", unusable.path().string(),
                                 directory.path().string(), "\"" + good.path().string() + "\\\""}));
  const ScopedWorkingDirectory cwd(good.path());  // would be found through "" or "."
  std::filesystem::create_directory("relative");
  std::filesystem::copy_file(kChild, "relative/velmorad.exe");

  for (const char* name : {"velmorad", "velmorad.exe", "VELMORAD.EXE"}) {
    const ExecutableLookup found = findExecutable(name);
    ASSERT_FALSE(found.error) << name << ": " << found.error->message;
    EXPECT_TRUE(std::filesystem::equivalent(found.path, program)) << name << ": " << found.path;
  }
  for (const char* name : {"velmorad.cmd", "velmorad.bat"}) {
    const ExecutableLookup found = findExecutable(name);
    ASSERT_TRUE(found.error) << name;
    EXPECT_EQ(found.error->message,
              "exec: \"" + std::string(name) + "\": executable file not found in %PATH%");
  }
}

TEST(FindExecutable, PathExtOrdersComAndExe) {
  const TempDir dir;
  const auto exe = dir.link("velmorad", kChild);
  std::filesystem::copy_file(kChild, dir.path() / "velmorad.com");
  const ScopedEnv path("PATH", dir.path().string());
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {".EXE;.COM", "velmorad.exe"},
      {".COM;.EXE", "velmorad.com"},
      {".BAT;.CMD", "velmorad.com"},  // neither listed: the system's own order
      {std::nullopt, "velmorad.com"},
  };
  for (const auto& [pathExt, file] : cases) {
    const ScopedEnv scoped("PATHEXT", pathExt);
    const ExecutableLookup found = findExecutable("velmorad");
    ASSERT_FALSE(found.error) << pathExt.value_or("(unset)");
    EXPECT_EQ(std::filesystem::path(found.path), dir.path() / file) << pathExt.value_or("(unset)");
  }
}
#else
TEST(RunProcess, ReleasesDescriptorsAndChildrenOnEveryPath) {
  const TempDir dir;
  writeFile(dir.path() / "velmorad", "not a program\n", std::filesystem::perms::owner_all);
  const ScopedEnv path("PATH", dir.path().string());
  const auto openDescriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  const auto before = openDescriptors();

  runChild({"exit", "3"});
  runChild({"sleep", "60000"}, 100ms);
  runChild({"hang-closed", "60000"}, 100ms);
  runProcess("velmorad", {}, 1s);         // fails to start
  runProcess("missing-program", {}, 1s);  // not found

  EXPECT_EQ(openDescriptors(), before);
  siginfo_t info{};
  EXPECT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOHANG), -1) << "a child was left unreaped";
  EXPECT_EQ(errno, ECHILD);
}

TEST(RunProcess, StartFailureGivesThePlatformError) {
  const TempDir dir;
  writeFile(dir.path() / "velmorad", "not a program\n", std::filesystem::perms::owner_all);
  const ScopedEnv path("PATH", dir.path().string());
  const ProcessResult result = runProcess("velmorad", {"tx"}, 1s);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message, "velmorad: Exec format error");
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.outcome.text, "");
}

TEST(FindExecutable, SkipsEmptyAndRelativeEntriesAndUnusableFiles) {
  const TempDir notExecutable;
  writeFile(notExecutable.path() / "velmorad", "#!/bin/sh\n",
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const TempDir directory;
  std::filesystem::create_directory(directory.path() / "velmorad");
  const TempDir good;
  const auto program = good.link("velmorad", kChild);

  const ScopedEnv path("PATH", joinPath({"", "relative", ".", notExecutable.path().string(),
                                         directory.path().string(), good.path().string() + "/"}));
  const ScopedWorkingDirectory cwd(good.path());  // would be found through "" or "."
  std::filesystem::create_directory("relative");
  std::filesystem::create_symlink(kChild, "relative/velmorad");

  const ExecutableLookup found = findExecutable("velmorad");
  ASSERT_FALSE(found.error) << found.error->message;
  EXPECT_EQ(found.path, program.string());
}

TEST(FindExecutable, NonExecutableFileIsNotFound) {
  const TempDir dir;
  writeFile(dir.path() / "velmorad", "#!/bin/sh\n", std::filesystem::perms::owner_read);
  const ScopedEnv path("PATH", dir.path().string());
  const ExecutableLookup found = findExecutable("velmorad");
  ASSERT_TRUE(found.error);
  EXPECT_EQ(found.error->message, kNotFound);
}
#endif

TEST(FindExecutable, NothingIsFoundThroughTheWorkingDirectory) {
  const TempDir dir;
  dir.link("velmorad", kChild);
  const ScopedWorkingDirectory cwd(dir.path());
  const std::optional<std::string> searchPaths[] = {
      "", std::string(1, kPathListSeparator), ".", "./", ".\\", std::nullopt};
  for (const std::optional<std::string>& searchPath : searchPaths) {
    const ScopedEnv path("PATH", searchPath);
    const ExecutableLookup found = findExecutable("velmorad");
    ASSERT_TRUE(found.error) << searchPath.value_or("(unset)");
    EXPECT_EQ(found.error->message, kNotFound);
    EXPECT_EQ(found.path, "");

    const ProcessResult run = runProcess("velmorad", {}, 1s);
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->message, kNotFound);
  }
  for (const std::string& relative :
       {std::string("./velmorad"), "bin/" + programFileName("velmorad")}) {
    const ExecutableLookup found = findExecutable(relative);
    ASSERT_TRUE(found.error) << relative;
    EXPECT_EQ(found.error->message, "exec: \"" + relative + "\": relative path refused");
  }
}

}  // namespace
}  // namespace forgeloom::platform
