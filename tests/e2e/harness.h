#pragma once
// Runs the real forgeloom binary in a fresh working folder with the scripted chain program
// first on PATH, and reads back what it printed and which chain runs it made.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace forgeloom::e2e {

using Words = std::vector<std::string>;

struct Finished {
  int exitStatus = -1;  // 128 + signal when killed
  std::string out;
  std::string err;
};

// A forgeloom process that keeps running until stopped.
class Running {
 public:
  Running(const Words& args, const std::filesystem::path& workDir,
          const std::vector<std::string>& environment, std::string program = FORGELOOM_BINARY);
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
  // Sends the signal (SIGTERM unless told) and collects the rest.
  Finished stop(int signalNumber = SIGTERM);
  // Waits for the process to end by itself.
  Finished wait(std::chrono::seconds bound = std::chrono::seconds(30));

 private:
  void readInto(int fd, std::string& sink);
  Finished collect();

  int pid_ = -1;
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
  // Every chain run so far, its arguments in order.
  std::vector<Words> calls() const;
  std::size_t callCount() const { return calls().size(); }

  Finished runToEnd(const Words& args);
  std::unique_ptr<Running> start(const Words& args);

  std::filesystem::path root_;
  std::filesystem::path workDir_;
  std::filesystem::path chainDir_;
};

}  // namespace forgeloom::e2e
