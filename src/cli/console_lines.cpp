#include "cli/console_lines.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/console.h"

namespace forgeloom {
namespace {

// Most bytes held once no line is waited for: beyond it a line is dropped (nobody reads them, and
// the process is ending).
constexpr std::size_t kHeldBytes = std::size_t{1} << 20;

class ConsoleLines {
 public:
  void say(std::string text) {
    std::unique_lock<std::mutex> lock(mu_);
    if (closed_) return;
    if (!startWriter()) {  // no thread to be had: the line goes out as before, from here
      lock.unlock();
      platform::writeStdout(text);
      return;
    }
    if (letGo_ && heldBytes_ + text.size() > kHeldBytes) return;
    heldBytes_ += text.size();
    queue_.push_back(std::move(text));
    const std::uint64_t mine = ++queued_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return written_ >= mine || letGo_; });
  }

  void letGo() {
    {
      const std::lock_guard<std::mutex> lock(mu_);
      letGo_ = true;
    }
    changed_.notify_all();
  }

  void close() {
    const std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }

  bool flush(std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, within, [&] { return written_ == queued_; });
  }

 private:
  // The caller holds mu_.
  bool startWriter() {
    if (writerStarted_) return true;
    try {
      std::thread([this] { writeLines(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    writerStarted_ = true;
    return true;
  }

  void writeLines() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      changed_.wait(lock, [&] { return !queue_.empty(); });
      const std::string text = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      platform::writeStdout(text);  // may wait for the reader as long as it likes
      lock.lock();
      heldBytes_ -= text.size();
      ++written_;
      changed_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;  // under mu_, as are the rest
  std::size_t heldBytes_ = 0;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;
  bool letGo_ = false;
  bool closed_ = false;
  bool writerStarted_ = false;
};

// Never destroyed: its thread may still wait for the reader while the process ends.
ConsoleLines& consoleLines() {
  static auto* const lines = new ConsoleLines;
  return *lines;
}

}  // namespace

void sayLine(std::string line) {
  line += '\n';
  consoleLines().say(std::move(line));
}

void stopWaitingForTheConsole() {
  consoleLines().letGo();
}

void closeConsoleLines() {
  consoleLines().close();
}

bool flushConsoleLines(std::chrono::milliseconds within) {
  return consoleLines().flush(within);
}

}  // namespace forgeloom
