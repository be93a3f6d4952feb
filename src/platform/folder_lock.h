#pragma once
// An exclusive lock on a lock file, held by one process at a time for as long as the lock object
// lives, so that two processes never work one folder's state files at once.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace forgeloom::platform {

class FolderLock;

struct LockAttempt {
  std::unique_ptr<FolderLock> lock;  // set when this process now holds the lock
  bool heldElsewhere = false;        // another lock object (of any process) holds it
  unsigned long holderPid = 0;       // the process id the holder wrote; 0 when unknown
  MaybeError error;                  // set whenever lock is not: why it was not taken
};

// Takes the lock of the file at path without waiting, creating the file when it is absent. The
// holder writes its process id into the file, so a refused process can say who holds it. A folder
// that refuses new files still gets locked: where the system allows it the folder itself is
// locked as well (POSIX), so a process that could not make the lock file is still kept out. The
// system releases the lock when its process ends in any way, a kill included; child processes
// do not inherit it. Two attempts of one process on one path exclude each other as well. The
// file stays in place after release: removing it could let two processes lock two different
// files of the same name.
LockAttempt takeFolderLock(const std::string& path);

// The process id a lock file's text names: its leading decimal digits, or 0 when there are none
// or they pass 32 bits.
unsigned long holderPidOf(std::string_view text);

// Holds the lock; releasing it is closing the file.
class FolderLock {
 public:
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  friend LockAttempt takeFolderLock(const std::string& path);
  explicit FolderLock(std::intptr_t handle, std::intptr_t folderHandle = -1)
      : handle_(handle), folderHandle_(folderHandle) {}

  std::intptr_t handle_;             // the open lock file: a descriptor or a HANDLE; -1 if none
  std::intptr_t folderHandle_ = -1;  // the locked folder (POSIX only); -1 if none
};

}  // namespace forgeloom::platform
