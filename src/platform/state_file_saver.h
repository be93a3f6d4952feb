#pragma once
// One object owns the saving of one state file (the settings file, the energy state file): the
// newest content wins, one write at a time, each write a crash-safe replace.
//
// A save comes in two steps so that the file is written outside its owner's lock: a replace on
// Windows may wait seconds for a virus scanner or the indexer to let go of the file, and that lock
// must stay short. `number` gives a content its place in line; call it under the lock that orders
// the changes it encodes. `write` (outside that lock) writes under the saver's own lock and skips
// a content older than one already written, giving that newer write's outcome: a save that
// reaches the disk late never puts an older content over a newer one.
//
// A file found at start that cannot be used (unreadable, not the content expected) holds what the
// operator may still want, and the first save would destroy it: it is moved aside under a dated
// name (see moveAside), either at once or just before the first save. While it cannot be moved,
// nothing is written over it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/error.h"
#include "platform/atomic_file.h"

namespace forgeloom::platform {

class StateFileSaver {
 public:
  // `what` names the file in messages ("state file", "settings file"); a new file gets
  // `newFileMode`, an existing one keeps its own.
  StateFileSaver(std::string path, unsigned newFileMode, std::string what);
  StateFileSaver(const StateFileSaver&) = delete;
  StateFileSaver& operator=(const StateFileSaver&) = delete;

  const std::string& path() const { return path_; }

  // Removes what a save killed half-way left behind (see removeLeftoverTemporaries), then reads
  // the file.
  StateFileRead open();

  // The file read at open cannot be used. setAsideNow moves it aside at once; when it cannot be
  // moved, every later save is refused. setAsideAtFirstSave leaves it in place until the first
  // save, which moves it first (telling `movedTo` where) or, when it cannot, is refused, and the
  // next save tries again.
  MovedAside setAsideNow(std::chrono::system_clock::time_point now);
  void setAsideAtFirstSave(std::function<void(const std::string& movedTo)> tell);

  struct Content {
    std::uint64_t seq = 0;  // 0: nothing to write (write gives the latest outcome)
    std::string bytes;
  };
  Content number(std::string bytes);
  MaybeError write(const Content& content);

  // The outcome of the latest write: none before the first, or after one that succeeded.
  MaybeError lastOutcome() const;

 private:
  enum class Aside { none, refused, atFirstSave };
  MaybeError replace(const std::string& bytes);  // under writeMu_
  MaybeError setAsideBeforeWriting();            // under writeMu_

  const std::string path_;
  const unsigned newFileMode_;
  const std::string what_;
  std::uint64_t numbered_ = 0;  // under the owner's lock (see number)

  std::mutex writeMu_;  // held for a whole write; outcomeMu_ is taken inside it
  Aside aside_ = Aside::none;
  MaybeError asideError_;  // Aside::refused: why the file could not be moved
  std::function<void(const std::string&)> tellAside_;
  std::uint64_t written_ = 0;  // the newest content written (or refused)

  mutable std::mutex outcomeMu_;  // a leaf: owners read the outcome under their own lock
  MaybeError outcome_;
};

}  // namespace forgeloom::platform
