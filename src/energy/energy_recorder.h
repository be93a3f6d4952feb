#pragma once
// The pending energy store: submitted orders waiting for their energy record, the lifetime
// counters, and the worker's cached chain address. Its state lives in
// "forgeloom-energy-state.json" and survives restarts; a platform::StateFileSaver saves it. The
// chain runs that fill and settle it live beside it (worker_address.h, sweep.h).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/argument_value.h"
#include "base/error.h"
#include "base/json_read.h"
#include "energy/measurement.h"
#include "energy/settlement.h"
#include "energy/state_file.h"
#include "platform/state_file_saver.h"

namespace forgeloom {

struct EnergyCounters {
  std::int64_t recorded = 0;
  std::int64_t failed = 0;
  std::string lastErr;
};

// What opening the store found in its state file.
struct StateLoad {
  enum class Kind { absent, loaded, unreadable };
  Kind kind = Kind::absent;
  std::string reason;    // unreadable: why the file could not be used
  std::string movedTo;   // unreadable: where the file was kept aside
  MaybeError moveError;  // unreadable and still in place: the store then never overwrites it
};

// The one line that tells the operator about an unreadable state file; nothing otherwise.
std::optional<std::string> stateLoadLine(const StateLoad& load);

class energyRecorder {
 public:
  // Reads the state file in `dir`; a missing, unreadable or invalid file gives an empty store.
  // A file that exists but cannot be read or is not valid JSON holds history that an empty
  // store would overwrite at its first save: it is first moved aside (see
  // platform::StateFileSaver), and when even that fails the store refuses every save rather than
  // destroy it.
  energyRecorder(const std::string& dir, Checked<KeyName> workerName);

  const StateLoad& loadResult() const { return load_; }

  // The worker's key name in the chain program's keyring, fixed at creation (and checked then:
  // a refused one resolves no address, so nothing is stamped or recorded with it).
  const Checked<KeyName>& workerName() const { return workerName_; }
  // The worker's chain address once resolved (see worker_address.h), else empty. Kept in memory
  // only; a later address replaces it.
  std::string cachedWorkerAddress() const;
  void keepWorkerAddress(const std::string& address);

  // Adds an entry for the order unless one exists (the first stamp wins), then saves. Gives the
  // error of that save: the entry is then held in memory only.
  MaybeError markSubmitted(std::uint64_t orderID, const cpuSample& sample,
                           const std::string& sampleJSON, const std::string& workerAddr,
                           std::int64_t execSeconds);

  std::map<std::string, PendingEnergy> pendingSnapshot() const;
  int pendingCount() const;
  EnergyCounters countersSnapshot() const;

  // Copies of the entries whose key `due` accepts, in byte order of the keys, taken in one go.
  std::vector<std::pair<std::string, PendingEnergy>> pendingWhere(
      const std::function<bool(const std::string& key)>& due) const;

  // The outcomes of settling an entry (see sweep.h), each saved at once. Each is applied only to
  // an entry still pending, and gives false, changing nothing, when it is no longer there.
  // Recorded: the entry leaves, `Recorded` rises and `LastError` empties.
  bool settleRecorded(const std::string& key);
  // A failed attempt: the entry is replaced by `updated` (its raised count and error) and
  // `LastError` set.
  bool settleFailedAttempt(const std::string& key, PendingEnergy updated, std::string lastError);
  // Given up: the entry leaves, `Failed` rises and `LastError` is set.
  bool giveUp(const std::string& key, std::string lastError);

  // Writes the whole state again when the latest write failed; gives the latest write's outcome
  // (none once the file is up to date).
  MaybeError saveAgainIfUnsaved();

  const std::string& path() const { return saver_.path(); }

  // The clock behind "submitted_at"; replaceable for tests.
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;

 private:
  // The state is encoded under mu_ (which orders the changes) and written after mu_ is let go.
  platform::StateFileSaver::Content encodeLocked();
  MaybeError save(std::unique_lock<std::mutex>& lock);  // encodes, lets mu_ go, writes

  mutable std::mutex mu_;
  energyState st_;
  StateFileEncoder encoder_;  // under mu_
  const Checked<KeyName> workerName_;
  std::string workerAddr_;          // under mu_
  platform::StateFileSaver saver_;  // its own lock; taken without mu_ held
  StateLoad load_;                  // fixed at creation
};

std::unique_ptr<energyRecorder> newEnergyRecorder(const std::string& dir,
                                                  Checked<KeyName> workerName);

}  // namespace forgeloom
