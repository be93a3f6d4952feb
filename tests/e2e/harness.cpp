#include "e2e/harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace forgeloom::e2e {
namespace fs = std::filesystem;

Running::Running(const Words& args, const fs::path& workDir,
                 const std::vector<std::string>& environment, std::string program) {
  int outPipe[2];
  int errPipe[2];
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
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = environment;
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::abort();
  }
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  outReader_ = std::thread([this, fd = outPipe[0]] { readInto(fd, out_); });
  errReader_ = std::thread([this, fd = errPipe[0]] { readInto(fd, err_); });
}

Running::~Running() {
  if (!reaped_) stop();
}

void Running::readInto(int fd, std::string& sink) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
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

bool Running::waitForOut(const std::function<bool(const std::string&)>& done,
                         std::chrono::seconds bound) {
  // The condition may also depend on things other than the output (the chain's call log),
  // so it is checked again at short intervals, not only when output arrives.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::unique_lock lock(mu_);
  while (!done(out_)) {
    if (openStreams_ == 0 || std::chrono::steady_clock::now() >= deadline) return false;
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

Finished Running::collect() {
  outReader_.join();
  errReader_.join();
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  Finished finished;
  finished.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  finished.out = out_;
  finished.err = err_;
  return finished;
}

Finished Running::stop(int signalNumber) {
  kill(pid_, signalNumber);
  return collect();
}

Finished Running::wait(std::chrono::seconds bound) {
  {
    std::unique_lock lock(mu_);
    if (!changed_.wait_for(lock, bound, [&] { return openStreams_ == 0; })) {
      ADD_FAILURE() << "forgeloom did not end within the bound";
      kill(pid_, SIGKILL);
    }
  }
  return collect();
}

void ChainTest::SetUp() {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  root_ = fs::temp_directory_path() / ("forgeloom-e2e-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(root_);
  workDir_ = root_ / "work";
  chainDir_ = root_ / "chain";
  fs::create_directories(workDir_);
  fs::create_directories(chainDir_);
}

void ChainTest::TearDown() {
  if (!HasFailure()) fs::remove_all(root_);
}

void ChainTest::respond(const std::string& name, const std::string& output, int exitStatus) {
  std::ofstream(chainDir_ / (name + ".out"), std::ios::binary | std::ios::trunc) << output;
  std::ofstream(chainDir_ / (name + ".exit"), std::ios::trunc) << exitStatus;
}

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
        words.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next;
      } else {
        words.back() += line[i];
      }
    }
    result.push_back(words);
  }
  return result;
}

std::unique_ptr<Running> ChainTest::start(const Words& args) {
  return std::make_unique<Running>(
      args, workDir_,
      std::vector<std::string>{std::string("PATH=") + FORGELOOM_CHAIN_DIR,
                               "SCRIPTED_CHAIN_DIR=" + chainDir_.string()});
}

Finished ChainTest::runToEnd(const Words& args) {
  return start(args)->wait();
}

}  // namespace forgeloom::e2e
