#include "service/log_file.h"

#include <system_error>
#include <utility>

#include "base/rfc3339.h"

namespace forgeloom {
namespace {

// Lines waiting for the disk: about ten minutes of a busy worker's output. Beyond it they are
// dropped rather than held, so a log that cannot be written costs no more memory than this.
constexpr std::size_t kMaxQueuedBytes = std::size_t{1} << 20;

std::filesystem::path numbered(const std::filesystem::path& path, int number) {
  std::filesystem::path result = path;
  // Appended in two steps: "." + std::to_string trips GCC 12's false -Wrestrict at -O3.
  result += ".";
  result += std::to_string(number);
  return result;
}

}  // namespace

LogFile::LogFile(std::filesystem::path folder, std::string fileName, LogLimits limits)
    : folder_(std::move(folder)), path_(folder_ / fileName), limits_(limits) {
  writer_ = std::thread([this] { writerLoop(); });
}

LogFile::~LogFile() {
  {
    const std::lock_guard lock(mu_);
    ending_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void LogFile::write(std::string_view text) {
  const std::string stamp = formatRfc3339Utc(std::chrono::system_clock::now()) + " ";
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    lines.push_back(stamp + std::string(line) + "\n");
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  {
    const std::lock_guard lock(mu_);
    for (std::string& line : lines) {
      ++queuedCount_;
      if (queuedBytes_ + line.size() > kMaxQueuedBytes) {
        ++dropped_;
        ++doneCount_;
        lostSinceFlush_ = true;
        continue;
      }
      queuedBytes_ += line.size();
      queue_.push_back(std::move(line));
    }
  }
  changed_.notify_all();
}

bool LogFile::flush(std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  const std::uint64_t target = queuedCount_;
  changed_.wait_for(lock, bound, [&] { return doneCount_ >= target; });
  const bool whole = doneCount_ >= target && !lostSinceFlush_;
  lostSinceFlush_ = false;
  return whole;
}

void LogFile::writerLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return ending_ || !queue_.empty(); });
    if (queue_.empty()) return;  // ending, and nothing left
    std::vector<std::string> batch;
    batch.swap(queue_);
    queuedBytes_ = 0;
    const std::uint64_t lost = std::exchange(dropped_, 0);
    lock.unlock();
    if (lost > 0) {
      batch.insert(batch.begin(), formatRfc3339Utc(std::chrono::system_clock::now()) +
                                      " forgeloom: " + std::to_string(lost) +
                                      " log line(s) lost: the log could not be written\n");
    }
    const std::size_t total = batch.size() - (lost > 0 ? 1 : 0);
    bool noteWritten = true;
    std::uint64_t failed = 0;  // of the queued lines
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const bool written = appendLine(batch[i]);
      if (lost > 0 && i == 0) {
        noteWritten = written;
      } else if (!written) {
        ++failed;
      }
    }
    lock.lock();
    // A note that did not reach the file is still owed, with all it counted.
    dropped_ += failed + (noteWritten ? 0 : lost);
    if (failed > 0) lostSinceFlush_ = true;
    doneCount_ += total;
    changed_.notify_all();
  }
}

bool LogFile::appendLine(const std::string& line) {
  if (!openIfClosed()) return false;
  if (size_ > 0 && size_ + line.size() > limits_.maxBytes && !rotate()) {
    // The file could not be moved aside (another program holds it without letting it be
    // renamed): it may grow to twice its limit, then lines are dropped until it can be.
    if (size_ + line.size() > 2 * limits_.maxBytes) return false;
  }
  if (!openIfClosed()) return false;
  // A line cut short before is ended first: this one starts a line of its own.
  std::string ended;
  std::string_view text = line;
  if (cut_) text = ended = "\n" + line;
  const std::size_t written = file_.append(text);
  size_ += written;
  if (written > 0) cut_ = text[written - 1] != '\n';
  if (written == text.size()) return true;
  file_.close();  // opened again for the next line: the file may have been moved or removed
  return false;
}

bool LogFile::openIfClosed() {
  if (file_.isOpen()) return true;
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (file_.open(path_)) return false;
  size_ = file_.size().value_or(0);
  return true;
}

bool LogFile::rotate() {
  file_.close();
  std::error_code error;
  if (limits_.files <= 1) {
    std::filesystem::remove(path_, error);
  } else {
    std::filesystem::remove(numbered(path_, limits_.files - 1), error);
    for (int number = limits_.files - 2; number >= 1; --number) {
      if (std::filesystem::exists(numbered(path_, number), error)) {
        std::filesystem::rename(numbered(path_, number), numbered(path_, number + 1), error);
      }
    }
    std::filesystem::rename(path_, numbered(path_, 1), error);
  }
  if (!error) cut_ = false;  // a new file: no line of it is cut
  // Reopened here either way: after a failed rename the same file goes on growing.
  return !error && openIfClosed();
}

}  // namespace forgeloom
