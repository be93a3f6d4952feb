#pragma once
// Runs the real forgeloom binary in a fresh working folder with the scripted chain program
// first on PATH, and reads back what it printed and which chain runs it made.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace forgeloom::e2e {

using Words = std::vector<std::string>;

// How stop() ends a process: a termination request (SIGTERM; on Windows Ctrl-Break, after which
// the program ends as Ctrl-C would end it), or a hard kill (SIGKILL; TerminateProcess).
enum class StopBy { request, kill };

// The exit status after each.
#ifdef _WIN32
inline constexpr int kStoppedStatus = static_cast<int>(0xC000013Au);
inline constexpr int kKilledStatus = 1;
#else
inline constexpr int kStoppedStatus = 128 + SIGTERM;
inline constexpr int kKilledStatus = 128 + SIGKILL;
#endif

// A path or PATH list known at build time, as the system under test spells it.
std::string hostPath(const std::string& path);

struct Finished {
  int exitStatus = -1;  // 128 + signal when killed on POSIX
  std::string out;
  std::string err;
};

// A forgeloom process that keeps running until stopped.
class Running {
 public:
  Running(const Words& args, const std::filesystem::path& workDir,
          const std::vector<std::string>& environment,
          std::string program = hostPath(FORGELOOM_BINARY));
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // Waits (bounded, generously) until standard output satisfies `done`.
  bool waitForOut(const std::function<bool(const std::string&)>& done,
                  std::chrono::seconds bound = std::chrono::seconds(30));
  bool waitForOutContaining(const std::string& needle) {
    return waitForOut(
        [&](const std::string& out) { return out.find(needle) != std::string::npos; });
  }
  // Asks the process to end (or kills it) and collects the rest.
  Finished stop(StopBy how = StopBy::request);
  // Waits for the process to end by itself.
  Finished wait(std::chrono::seconds bound = std::chrono::seconds(30));
  unsigned long pid() const { return processId_; }

 private:
  void readInto(std::intptr_t stream, std::string& sink);
  Finished collect();
  void kill(StopBy how);

  std::intptr_t process_ = -1;  // the pid on POSIX, the process handle on Windows
  unsigned long processId_ = 0;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  int openStreams_ = 2;
  std::thread outReader_;
  std::thread errReader_;
  bool reaped_ = false;
  int status_ = -1;
};

class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The reply of the scripted chain for one kind of run (see scripted_velmorad.cpp).
  void respond(const std::string& name, const std::string& output, int exitStatus = 0);
  // The block of each transaction that a kind of tx run sends (a reply name of
  // scripted_velmorad.cpp, such as "tx-work-commit-work" or "tx-work-commit-work-7"): the
  // result code it runs with there and its raw log. Without it a transaction takes (code 0).
  void inBlock(const std::string& name, int code, const std::string& rawLog);
  // How many "query tx" asks find such a transaction in no block yet before it is found.
  void notFoundFor(const std::string& name, int asks);
  // A chain program whose tx replies name no transaction hash, so nothing is confirmed.
  void withoutTxHashes();
  // A file of the scripted chain's folder (its switches, see scripted_velmorad.cpp), or none.
  void chainFile(const std::string& name, const std::string& text);
  void removeChainFile(const std::string& name);
  // Every chain run so far, its arguments in order.
  std::vector<Words> calls() const;
  std::size_t callCount() const { return calls().size(); }
  // The chain runs so far but the "query tx" asks that confirm transactions in their blocks.
  std::vector<Words> callsButTxQueries() const;

  // `environment`: variables ("NAME=value") beside the chain's PATH.
  Finished runToEnd(const Words& args, const std::vector<std::string>& environment = {});
  std::unique_ptr<Running> start(const Words& args,
                                 const std::vector<std::string>& environment = {});

  std::filesystem::path root_;
  std::filesystem::path workDir_;
  std::filesystem::path chainDir_;
};

}  // namespace forgeloom::e2e
