#pragma once
// One process owns a folder's energy state file: the store would otherwise be rewritten whole
// by two processes, each from its own memory, and one would drop the other's pending entries.

#include <memory>
#include <string>

#include "base/error.h"
#include "platform/folder_lock.h"

namespace forgeloom {

inline constexpr const char* kEnergyStateLockName = "forgeloom-energy-state.json.lock";

struct EnergyStateLock {
  std::unique_ptr<platform::FolderLock> lock;  // held for as long as the store is used
  MaybeError error;  // set when not taken; names the holding process when it is known
};

// Takes the lock of the energy state file in dir, without waiting.
EnergyStateLock lockEnergyState(const std::string& dir);

}  // namespace forgeloom
