// The cost the runner adds to one chain call: a bare posix_spawn + read + waitpid loop of a
// tiny program, against the same program run as "velmorad" through newRunner with "tx"
// words, so the PATH lookup, the argument list, the deadline and the reply decode count.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "chain/runner.h"

// posix_spawn takes the environment as an argument, so the bare child is given this process's own.
extern char** environ;

namespace {

// Both benchmarks compare what comes back with this text byte for byte, so a failed or cut-off
// call is not timed as a good one.
constexpr const char* kReply = R"({"code":0,"raw_log":""})";

#ifdef FORGELOOM_TEST_CHILD
const std::string kChild = FORGELOOM_TEST_CHILD;

// Collects the child's stdout until end of file, then reaps it. The argv list must end with a null
// pointer.
std::string bareRun(const std::string& program, std::vector<char*>& argv) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 puts on its stdout
  // does not carry the flag and stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write end, or the read loop would never see end of file and would
  // hang.
  close(fds[1]);
  if (rc != 0) std::abort();
  std::string output;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  // Waiting comes after draining: a child with more output than the pipe holds would block in
  // write and never exit.
  waitpid(pid, &status, 0);
  return output;
}

void BM_BareSpawnReadWait(benchmark::State& state) {
  std::string program = kChild;
  std::string mode = "print";
  std::string reply = kReply;
  // These pointers reach into the three strings above, which must stay alive and unchanged while
  // the loop runs.
  std::vector<char*> argv = {program.data(), mode.data(), reply.data(), nullptr};
  for (auto _ : state) {
    std::string output = bareRun(kChild, argv);
    if (output != kReply) state.SkipWithError("unexpected output");
    benchmark::DoNotOptimize(output);
  }
}

// A directory holding the test child as "velmorad", first and only on PATH for the run.
class ChainOnPath {
 public:
  ChainOnPath() {
    std::string pattern = (std::filesystem::temp_directory_path() / "runner-bench-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    // A relative link target would resolve against the new folder, so the child's path has to be
    // absolute.
    std::filesystem::create_symlink(kChild, dir_ / "velmorad");
    if (const char* path = std::getenv("PATH")) oldPath_ = path;
    setenv("PATH", dir_.c_str(), 1);
    setenv("VELMORAD_STUB_OUTPUT", kReply, 1);
  }
  ~ChainOnPath() {
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("VELMORAD_STUB_OUTPUT");
    std::error_code ignored;
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor. Only the link is removed, not the program it points to.
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::filesystem::path dir_;
  std::string oldPath_;
};

void BM_RunnerTxCall(benchmark::State& state) {
  // Declared before the runner, so PATH is already switched when the runner is made and is
  // restored only after the last call.
  const ChainOnPath chain;
  const forgeloom::runnerFunc run =
      forgeloom::newRunner({"/home/worker/.velmora", "tcp://127.0.0.1:26657", "velmora-1"});
  // Built once outside the loop, so making the command is not timed.
  const forgeloom::ChainCommand commit =
      forgeloom::ChainCommand::commitWork("42", "2000nulox", "worker", "2000nulox");
  for (auto _ : state) {
    forgeloom::RunOutput result = run(commit);
    if (result.error || result.output != kReply) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(result);
  }
}

#else
// Same names as above, so the registrations below compile in either build.
void BM_BareSpawnReadWait(benchmark::State& state) {
  state.SkipWithError("no test child built");
}
void BM_RunnerTxCall(benchmark::State& state) {
  state.SkipWithError("no test child built");
}
#endif

// Wall time is used because this thread mostly sleeps while the child works, which its own CPU
// time would miss.
BENCHMARK(BM_BareSpawnReadWait)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunnerTxCall)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
