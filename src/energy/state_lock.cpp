/*
 * Takes the lock of a folder's energy state and words a refusal so that it names the state file.
 * The result carries either the lock, which the caller keeps while it uses the store, or an error.
 */
#include "energy/state_lock.h"

#include <filesystem>

#include "energy/energy_recorder.h"

namespace forgeloom {

EnergyStateLock lockEnergyState(const std::string& dir) {
  const std::filesystem::path folder(dir);
  const std::string stateFile = energyStatePath(dir);
  platform::LockAttempt attempt =
      platform::takeFolderLock((folder / kEnergyStateLockName).lexically_normal().string());
  EnergyStateLock result;
  if (attempt.lock) {
    result.lock = std::move(attempt.lock);
  } else if (attempt.heldElsewhere) {
    // A pid of 0 means the holder is not known.
    const std::string who = attempt.holderPid != 0 ? "another forgeloom (process " +
                                                         std::to_string(attempt.holderPid) + ")"
                                                   : "another forgeloom process";
    result.error = makeError(who + " is using this folder's energy state file " + stateFile);
  } else {
    // Neither taken nor held elsewhere: this branch relies on takeFolderLock having set
    // attempt.error.
    result.error = makeError("cannot lock this folder's energy state file " + stateFile + ": " +
                             attempt.error->message);
  }
  return result;
}

}  // namespace forgeloom
