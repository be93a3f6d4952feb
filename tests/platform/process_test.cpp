#include "platform/process.h"

#include <gtest/gtest.h>

#include <thread>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "support/temp_path.h"

namespace forgeloom::platform {
namespace {

using namespace std::chrono_literals;
using forgeloom::testing::ScopedEnv;
using forgeloom::testing::ScopedWorkingDirectory;
using forgeloom::testing::TempDir;

const std::string kChild = FORGELOOM_TEST_CHILD;
const std::string kNotFound = R"(exec: "velmorad": executable file not found in $PATH)";

ProcessResult runChild(const std::vector<std::string>& args,
                       std::chrono::milliseconds limit = std::chrono::minutes(1)) {
  return runProcess(kChild, args, limit);
}

void writeFile(const std::filesystem::path& path, const std::string& content,
               std::filesystem::perms perms) {
  std::ofstream(path) << content;
  std::filesystem::permissions(path, perms);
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
  struct Case {
    std::vector<std::string> args;
    const char* exitText;
    bool failed;
  };
  const Case cases[] = {
      {{"exit", "0"}, "exit status 0", false},
      {{"exit", "1"}, "exit status 1", true},
      {{"exit", "255"}, "exit status 255", true},
      {{"signal", std::to_string(SIGKILL)}, "signal: killed", true},
      {{"signal", std::to_string(SIGTERM)}, "signal: terminated", true},
  };
  for (const Case& c : cases) {
    const ProcessResult result = runChild(c.args);
    EXPECT_EQ(result.exitText, c.exitText) << c.args[1];
    ASSERT_EQ(result.error.has_value(), c.failed) << c.args[1];
    if (c.failed) {
      EXPECT_EQ(result.error->message, c.exitText);
    }
  }
}

TEST(RunProcess, PassesArgumentsVerbatimWithoutAShell) {
  const ProcessResult result = runChild({"args", "", "a b", "\"q\"", "$HOME", "*", "-x"});
  ASSERT_FALSE(result.error) << result.error->message;
  EXPECT_EQ(result.output, "[]\n[a b]\n[\"q\"]\n[$HOME]\n[*]\n[-x]\n");
}

TEST(RunProcess, StdinIsEmptyAndStderrIsNotCaptured) {
  EXPECT_EQ(runChild({"stdin"}).output, "0");
  const ProcessResult noisy = runChild({"stderr", "noise"});
  EXPECT_FALSE(noisy.error);
  EXPECT_EQ(noisy.output, "");
}

TEST(RunProcess, OutputOfAFailedRunIsKept) {
  const ProcessResult result = runChild({"print-sleep", "partial", "60000"}, 300ms);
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

// The expected size only shapes how the output is read (its first reservation, the pipe
// size): outputs around the pipe's 64 KiB and across several reads come back whole and in
// order whatever the guess.
TEST(RunProcess, OutputIsWholeAndInOrderWhateverTheExpectedSize) {
  std::vector<std::string> args = {"args"};
  std::string expected;
  for (int i = 0; i < 30000; ++i) {
    args.push_back(std::to_string(i));
    expected += "[" + args.back() + "]\n";
  }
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
    EXPECT_EQ(result.exitText, "signal: killed") << mode;
  }
}

// Whether a child of this process is alive (running or not yet reaped).
bool hasChildProcess() {
  const std::string parent = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, command, state, ppid;
    if (stat >> pid >> command >> state >> ppid && ppid == parent) return true;
  }
  return false;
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
        if (run.get().exitText != "signal: killed") std::_Exit(3);
        const ProcessResult later = runChild({"print", "x"});
        if (!later.error || later.error->message.find("shutting down") == std::string::npos) {
          std::_Exit(4);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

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
  EXPECT_EQ(result.exitText, "");
}

TEST(FindExecutable, SkipsEmptyAndRelativeEntriesAndUnusableFiles) {
  const TempDir notExecutable;
  writeFile(notExecutable.path() / "velmorad", "#!/bin/sh\n",
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const TempDir directory;
  std::filesystem::create_directory(directory.path() / "velmorad");
  const TempDir good;
  const auto program = good.link("velmorad", kChild);

  const ScopedEnv path("PATH", ":relative:.:" + notExecutable.path().string() + ":" +
                                   directory.path().string() + ":" + good.path().string() + "/");
  const ScopedWorkingDirectory cwd(good.path());  // would be found through "" or "."
  std::filesystem::create_directory("relative");
  std::filesystem::create_symlink(kChild, "relative/velmorad");

  const ExecutableLookup found = findExecutable("velmorad");
  ASSERT_FALSE(found.error) << found.error->message;
  EXPECT_EQ(found.path, program.string());
}

TEST(FindExecutable, NothingIsFoundThroughTheWorkingDirectory) {
  const TempDir dir;
  dir.link("velmorad", kChild);
  const ScopedWorkingDirectory cwd(dir.path());
  const std::optional<std::string> searchPaths[] = {"", ":", ".", "./", std::nullopt};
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
  const ExecutableLookup relative = findExecutable("./velmorad");
  ASSERT_TRUE(relative.error);
}

TEST(FindExecutable, NonExecutableFileIsNotFound) {
  const TempDir dir;
  writeFile(dir.path() / "velmorad", "#!/bin/sh\n", std::filesystem::perms::owner_read);
  const ScopedEnv path("PATH", dir.path().string());
  const ExecutableLookup found = findExecutable("velmorad");
  ASSERT_TRUE(found.error);
  EXPECT_EQ(found.error->message, kNotFound);
}

}  // namespace
}  // namespace forgeloom::platform
