// The real binary and the signals of a POSIX system: a hangup ends it as a termination request
// does, with every chain program it started, unless it was started to ignore hangups, and a
// standard output nobody reads any more does not end it.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>

#include "e2e/harness.h"

namespace forgeloom::e2e {
namespace {

using namespace std::chrono_literals;

// A zombie that nobody reaps counts as gone.
bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string self, command, state;
  return !(stat >> self >> command >> state) || state == "Z";
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds bound = 30s) {
  const auto giveUp = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class Signals : public ChainTest {
 protected:
  // Starts `forgeloom run` with its standard output on `stdoutFd` and its standard error on the
  // null device.
  pid_t startRun(const Words& flags, int stdoutFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, workDir_.c_str());
    std::vector<std::string> words = {hostPath(FORGELOOM_BINARY), "run"};
    words.insert(words.end(), flags.begin(), flags.end());
    std::vector<std::string> environment = {"PATH=" + hostPath(FORGELOOM_CHAIN_DIR),
                                            "SCRIPTED_CHAIN_DIR=" + chainDir_.string()};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(failed, 0);
    started_ = pid;
    return pid;
  }

  // The exit status (128 + signal when it died of one), or nothing if it did not end in time.
  std::optional<int> waitForExit(pid_t pid) {
    int status = 0;
    const bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) return std::nullopt;
    started_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void TearDown() override {
    if (started_ > 0) {
      ::kill(started_, SIGKILL);
      ::waitpid(started_, nullptr, 0);
    }
    for (const pid_t pid : hung_) ::kill(pid, SIGKILL);
    ChainTest::TearDown();
  }

  // The chain program that hangs and the program it started, once both run.
  std::vector<pid_t> hungChainPrograms() {
    std::vector<pid_t> pids;
    waitUntil([&] {
      std::ifstream in(chainDir_ / "hung.pids");
      pid_t program = 0;
      pid_t child = 0;
      if (!(in >> program >> child)) return false;
      pids = {program, child};
      return true;
    });
    hung_.insert(hung_.end(), pids.begin(), pids.end());  // each killed at the end
    return pids;
  }

  pid_t started_ = -1;
  std::vector<pid_t> hung_;
};

class DevNull {
 public:
  DevNull() : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
  ~DevNull() { ::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A closed terminal: the process ends as on SIGTERM, and the chain program's whole process group
// goes with it instead of living on under init.
TEST_F(Signals, HangupEndsTheWorkerAndTheChainProgramWithWhatItStarted) {
  respond("query-work-orders", "");
  std::ofstream(chainDir_ / "query-work-orders.hang");
  const DevNull out;
  const pid_t worker = startRun({"-poll", "1h"}, out.get());
  const std::vector<pid_t> hung = hungChainPrograms();
  ASSERT_EQ(hung.size(), 2u) << "the chain program never started its child";

  ::kill(worker, SIGHUP);
  EXPECT_EQ(waitForExit(worker), 128 + SIGHUP);
  for (const pid_t pid : hung) {
    EXPECT_TRUE(waitUntil([&] { return processGone(pid); })) << "process " << pid << " lives on";
  }
}

// SIGQUIT (Ctrl-\ on a terminal) ends the worker at once, and no chain program outlives it.
TEST_F(Signals, QuitEndsTheWorkerAndTheChainProgramWithWhatItStarted) {
  respond("query-work-orders", "");
  std::ofstream(chainDir_ / "query-work-orders.hang");
  const DevNull out;
  const pid_t worker = startRun({"-poll", "1h"}, out.get());
  const std::vector<pid_t> hung = hungChainPrograms();
  ASSERT_EQ(hung.size(), 2u) << "the chain program never started its child";

  ::kill(worker, SIGQUIT);
  EXPECT_EQ(waitForExit(worker), 128 + SIGQUIT);
  for (const pid_t pid : hung) {
    EXPECT_TRUE(waitUntil([&] { return processGone(pid); })) << "process " << pid << " lives on";
  }
}

// A chain program that starts a program in a session of its own, out of its process group,
// while it runs ("setsid") or to outlive it ("detach"): the stop ends that program too.
TEST_F(Signals, WhatAChainProgramStartedInASessionOfItsOwnDoesNotOutliveTheStop) {
  for (const std::string how : {"setsid", "detach"}) {
    SCOPED_TRACE(how);
    std::filesystem::remove(chainDir_ / "hung.pids");
    respond("query-work-orders", "");
    std::ofstream(chainDir_ / "query-work-orders.hang") << how;
    const DevNull out;
    const pid_t worker = startRun({"-poll", "1h"}, out.get());
    const std::vector<pid_t> hung = hungChainPrograms();
    ASSERT_EQ(hung.size(), 2u) << "the chain program never started its child";

    ::kill(worker, SIGTERM);
    EXPECT_EQ(waitForExit(worker), 128 + SIGTERM);
    for (const pid_t pid : hung) {
      EXPECT_TRUE(waitUntil([&] { return processGone(pid); })) << "process " << pid << " lives on";
    }
  }
}

// A reader that stopped reading (a stuck log shipper, a terminal paused with Ctrl-S), its pipe
// full while an order is in flight: no line holds the stop, and the first termination request
// ends the process once the order has finished.
TEST_F(Signals, AStandardOutputNobodyReadsDoesNotHoldTheStop) {
  respond("query-work-orders", R"([{"id":"1","status":"OPEN","job_type":"ZK_PROOF"}])");
  respond("tx-work-commit-work", "{}");
  // Long enough for the stop to come while the commit runs, and to be told.
  std::ofstream(chainDir_ / "tx-work-commit-work.sleep") << 3000;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t worker = startRun({"-poll", "1h", "-energy=false"}, fds[1]);
  std::string out;
  ASSERT_TRUE(waitUntil([&] {
    pollfd readable{fds[0], POLLIN, 0};
    char buffer[4096];
    if (::poll(&readable, 1, 10) == 1) {
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    }
    return out.find("committing to order 1") != std::string::npos;
  })) << out;

  // The pipe is filled through an opening of its own that does not wait; the worker's stays as
  // it was, and from now on every line it writes waits for a reader that never comes.
  const int filler = ::open(("/proc/self/fd/" + std::to_string(fds[1])).c_str(),
                            O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  const std::string chunk(4096, 'x');
  while (::write(filler, chunk.data(), chunk.size()) > 0) {
  }
  while (::write(filler, "x", 1) == 1) {
  }
  ::kill(worker, SIGTERM);
  EXPECT_EQ(waitForExit(worker), 128 + SIGTERM);
  ::close(filler);
  ::close(fds[0]);
  ::close(fds[1]);
}

// Started under nohup, the operator asked the worker to outlive the terminal.
TEST_F(Signals, HangupIgnoredAtStartStaysIgnored) {
  respond("query-work-orders", "[]");
  const DevNull out;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ::sigaction(SIGHUP, &ignore, &before);
  const pid_t worker = startRun({"-poll", "10ms"}, out.get());
  ::sigaction(SIGHUP, &before, nullptr);
  ASSERT_TRUE(waitUntil([&] { return callCount() >= 1; }));

  ::kill(worker, SIGHUP);
  const std::size_t callsAtHangup = callCount();
  EXPECT_TRUE(waitUntil([&] { return callCount() >= callsAtHangup + 2; }))
      << "the worker stopped polling after the hangup";
  ::kill(worker, SIGTERM);
  EXPECT_EQ(waitForExit(worker), 128 + SIGTERM);
}

// `forgeloom run | head -1`, or a log reader that went away: every line now fails to be
// written, and the loop goes on.
TEST_F(Signals, ClosedStandardOutputDoesNotEndTheLoop) {
  respond("query-work-orders", "", 1);  // a poll error line every pass
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);  // the reader is gone before the first line
  const pid_t worker = startRun({"-poll", "10ms"}, fds[1]);
  ::close(fds[1]);

  EXPECT_TRUE(waitUntil([&] { return callCount() >= 3; }))
      << "the worker made " << callCount() << " chain runs";
  ::kill(worker, SIGTERM);
  EXPECT_EQ(waitForExit(worker), 128 + SIGTERM);
}

// A second termination request does not wait for the order in flight: the process ends at once,
// with the chain program it was waiting for.
TEST_F(Signals, ASecondRequestStopsAtOnce) {
  respond("query-work-orders", R"([{"id":"1","status":"OPEN","job_type":"ZK_PROOF"}])");
  respond("tx-work-commit-work", "{}");
  std::ofstream(chainDir_ / "tx-work-commit-work.hang");
  const DevNull out;
  const pid_t worker = startRun({"-poll", "1h", "-energy=false"}, out.get());
  const std::vector<pid_t> hung = hungChainPrograms();
  ASSERT_EQ(hung.size(), 2u) << "the commit never started";

  ::kill(worker, SIGTERM);
  // The first request waits for the commit; it is still running.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(processGone(worker));
  ::kill(worker, SIGINT);
  EXPECT_EQ(waitForExit(worker), 128 + SIGINT);
  for (const pid_t pid : hung) {
    EXPECT_TRUE(waitUntil([&] { return processGone(pid); })) << "process " << pid << " lives on";
  }
  for (const Words& call : calls()) EXPECT_NE(call[2], "submit-result");
}

}  // namespace
}  // namespace forgeloom::e2e
#endif
