#pragma once
// The service's log: every console line, the UTC time in front, appended to a file that is
// rotated by size (forgeloom.log, then forgeloom.log.1 up to .<files-1>, the oldest dropped).
//
// The worker never waits for the disk: write() only queues the lines, and a thread of the log's
// own writes them. A full disk, a log that another program holds locked, or a disk slower than
// the lines come leaves the queue bounded: lines beyond it are dropped and counted, and the next
// line that reaches the file says how many were lost. A line counts as written only once all of
// it reached the file (each line is handed to the system as it is written, nothing is held in a
// buffer of ours); a line that a full disk cut short stays a line of its own (the next one
// starts on a new line); the note that lines were lost, when it cannot be written itself, comes
// again later with the whole count. A log path that is a symbolic link is not followed: nothing
// is written through it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/append_file.h"
#include "service/service_options.h"

namespace forgeloom {

class LogFile {
 public:
  // Lines go to folder/fileName; the folder is made when missing.
  LogFile(std::filesystem::path folder, std::string fileName, LogLimits limits);
  // Writes what is queued, then ends the writer thread.
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Queues each line of `text` (a last line without a line feed counts as one) with the time in
  // front. Safe from any thread; never touches the disk.
  void write(std::string_view text);

  // Waits until every line queued so far has been written or dropped, or `bound` passed; true
  // when all of them reached the file.
  bool flush(std::chrono::milliseconds bound);

 private:
  void writerLoop();
  void writeBatch(std::vector<std::string>& lines);
  bool appendLine(const std::string& line);
  bool openIfClosed();
  bool rotate();

  const std::filesystem::path folder_;
  const std::filesystem::path path_;
  const LogLimits limits_;

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> queue_;  // under mu_
  std::size_t queuedBytes_ = 0;     // under mu_
  std::uint64_t dropped_ = 0;       // under mu_: lost since the last line that reached the file
  std::uint64_t queuedCount_ = 0;   // under mu_: every line ever queued or dropped
  std::uint64_t doneCount_ = 0;     // under mu_: of those, written or dropped
  bool lostSinceFlush_ = false;     // under mu_
  bool ending_ = false;             // under mu_

  // The writer thread's alone.
  platform::AppendFile file_;
  std::uint64_t size_ = 0;  // bytes in the file
  bool cut_ = false;        // the file ends in a line that a failed write cut short

  std::thread writer_;
};

}  // namespace forgeloom
