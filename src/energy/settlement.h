#pragma once
// Settling a pending energy entry: the record transaction the chain is asked for, how its answer
// settles the entry or counts a failed attempt, and the texts kept of a failure. The sweep
// (sweep.h) runs them and hands each outcome to the store.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "chain/runner.h"
#include "energy/measurement.h"

namespace forgeloom {

// Failed record attempts after which an entry is given up.
inline constexpr std::int64_t kRecordAttemptLimit = 5;

// A record the chain admitted but whose block could not be seen in time, and why.
struct UnconfirmedRecord {
  std::uint64_t orderID = 0;
  std::string reason;
};

// An entry whose order the listing shows settled for another address than the worker's: no
// record of this worker can be made for it, so it leaves the store without one.
struct DroppedEntry {
  std::uint64_t orderID = 0;
  std::string worker;  // the address the listing names
};

struct SweepResult {
  int recorded = 0;
  int failed = 0;
  // Records admitted whose block was not seen, in the order they were sent: still pending.
  std::vector<UnconfirmedRecord> unconfirmed;
  // Neither recorded nor failed, in the order they were dropped.
  std::vector<DroppedEntry> dropped;
  // Set while the state file cannot be written (full disk, read-only folder): the state lives
  // in memory only until a later write succeeds.
  MaybeError persistError = std::nullopt;
};

struct RecordOutcome {
  bool done = false;
  MaybeError error;  // set when not done, but for an unconfirmed record
  // Not done: the record was admitted but its block could not be seen in time (see
  // chain/tx_confirm.h): why. No attempt failed; the entry stays pending.
  std::optional<std::string> unconfirmed = std::nullopt;
};

// The record transaction for entry p.
ChainCommand recordCommand(const PendingEnergy& p, const std::string& workerAddr,
                           const KeyName& workerName, const Fees& fees);

// What the chain program's answer to a record transaction means for order orderID: done when
// the chain has the record now, or says "already recorded" or "not found" (it does not know the
// order) anywhere in the output or the error, a record that failed in its block included (its
// raw log is in both); otherwise the error to keep. Two answers settle nothing: a "not found"
// of the signer ("key not found", "account velmora1... not found"), and a chain program that
// never started.
RecordOutcome recordOutcomeOf(const RunOutput& recorded, std::uint64_t orderID);

// The store's last error when entry p is given up after its attempts, and after one failed
// attempt (p carrying the attempt's count and error).
std::string gaveUpText(const PendingEnergy& p);
std::string attemptFailedText(const PendingEnergy& p);

}  // namespace forgeloom
