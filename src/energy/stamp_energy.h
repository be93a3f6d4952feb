#pragma once
// Stamping a submitted order into the pending energy store: finish its duty sample, resolve the
// worker's address, and add the pending entry. Both work loops run it and report its outcome.

#include <chrono>
#include <optional>
#include <string>

#include "chain/runner.h"
#include "energy/duty_sampler.h"
#include "energy/energy_recorder.h"

namespace forgeloom {

struct StampOutcome {
  enum class Kind { badId, noAddress, pending };
  Kind kind;
  std::string sampleJSON;                  // set for pending
  MaybeError persistError = std::nullopt;  // pending, but the state file was not written
};

// The marks taken when an order's commit succeeded.
struct CommitMarks {
  std::chrono::steady_clock::time_point committedAt;
  dutySampler sampler;
};

CommitMarks takeCommitMarks();

// The measured interval runs from the commit marks to the end of the submit's broadcast
// (`submitEnded`), or to now when no wait for its block came after it.
StampOutcome stampEnergy(energyRecorder& store, const runnerFunc& run, const std::string& id,
                         const CommitMarks& marks,
                         const std::optional<RunEndMarks>& submitEnded = std::nullopt);

}  // namespace forgeloom
