#pragma once
// The pending energy store: submitted orders waiting for their energy record, the lifetime
// counters, and the worker's cached chain address. Its state lives in
// "forgeloom-energy-state.json" and survives restarts.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/json_read.h"
#include "chain/orders.h"
#include "chain/runner.h"
#include "energy/measurement.h"
#include "energy/settlement.h"
#include "energy/state_file.h"

namespace forgeloom {

inline constexpr const char* kEnergyStateFileName = "forgeloom-energy-state.json";

// The persisted content of the store.
struct energyState {
  std::map<std::string, PendingEnergy> Pending;  // keyed by the order id's decimal text
  std::int64_t Recorded = 0;
  std::int64_t Failed = 0;
  std::string LastError;  // left out of the file when empty

  static const JsonRecord<energyState>& jsonFields();
};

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
  // A file that exists but cannot be read or is not a JSON object holds history that an empty
  // store would overwrite at its first save: it is first moved aside (see platform::moveAside),
  // and when even that fails the store refuses every save rather than destroy it.
  energyRecorder(const std::string& dir, std::string workerName);

  const StateLoad& loadResult() const { return load_; }

  // The worker's chain address, resolved through the chain program once and cached after the
  // first success; empty when it cannot be resolved.
  std::string workerAddress(const runnerFunc& run);

  // Adds an entry for the order unless one exists (the first stamp wins), then saves. Gives the
  // error of that save: the entry is then held in memory only.
  MaybeError markSubmitted(std::uint64_t orderID, const cpuSample& sample,
                           const std::string& sampleJSON, const std::string& workerAddr,
                           std::int64_t execSeconds);

  std::map<std::string, PendingEnergy> pendingSnapshot() const;
  int pendingCount() const;
  EnergyCounters countersSnapshot() const;

  // Records every pending entry whose order the listing shows verified or paid. A state that an
  // earlier write failed to save is written again, changed or not.
  SweepResult sweepPending(const std::vector<jsonOrder>& orders, const runnerFunc& run,
                           const std::string& fees);
  RecordOutcome recordOne(const PendingEnergy& p, const runnerFunc& run, const std::string& fees,
                          const std::string& workerAddr) const;

  const std::string& path() const { return path_; }

  // The clock behind "submitted_at"; replaceable for tests.
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;

 private:
  // A save comes in two steps so that the file is written outside mu_: a replace on Windows may
  // wait seconds for a virus scanner or the indexer to let go of the file, and every reader of
  // the store would wait with it. The state is encoded under mu_ with a number that orders it;
  // write (called without mu_) writes under writeMu_ and skips a state older than one already
  // written, so writes never interleave and an older state never lands over a newer one.
  struct StateWrite {
    std::uint64_t seq = 0;  // 0: nothing to write
    std::string bytes;
  };
  StateWrite encodeLocked();
  MaybeError write(const StateWrite& pending);
  SweepResult settle(const std::vector<jsonOrder>& orders, const runnerFunc& run,
                     const std::string& fees);
  // Copies of the pending entries whose order `listed` shows verified or paid, in key order.
  std::vector<std::pair<std::string, PendingEnergy>> settledSnapshot(
      const std::unordered_map<std::string_view, const jsonOrder*>& listed) const;
  // Each gives false, changing nothing, when the entry is no longer pending.
  bool giveUpLocked(const std::string& key, const PendingEnergy& p);
  bool applyRecordLocked(const std::string& key, PendingEnergy p, const RecordOutcome& outcome);

  mutable std::mutex mu_;
  const std::string path_;
  energyState st_;
  StateFileEncoder encoder_;
  const std::string workerName_;
  std::string workerAddr_;
  MaybeError saveError_;          // of the latest write of the state file (under mu_)
  std::uint64_t encodedSeq_ = 0;  // under mu_
  std::mutex writeMu_;            // taken without mu_ held; mu_ may be taken inside it
  std::uint64_t writtenSeq_ = 0;  // under writeMu_
  StateLoad load_;                // fixed at creation
};

std::unique_ptr<energyRecorder> newEnergyRecorder(const std::string& dir,
                                                  const std::string& workerName);

}  // namespace forgeloom
