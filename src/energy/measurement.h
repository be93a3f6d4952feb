#pragma once
// A submitted order waiting for its energy record, and what the record carries: the watt-hour
// estimate and the hash of the measurement document.

#include <cstdint>
#include <string>

#include "energy/duty_sampler.h"

namespace forgeloom {

class JsonWriter;

struct PendingEnergy {
  std::uint64_t OrderID = 0;
  std::string SubmittedAt;  // RFC 3339, UTC, whole seconds
  std::int64_t Attempts = 0;
  std::string LastErr;  // left out of the JSON when empty
  cpuSample Sample;
  std::string SampleJSON;  // the sample's text as it was taken, never re-encoded
  std::string WorkerAddr;
  std::int64_t ExecSeconds = 0;

  static const JsonRecord<PendingEnergy>& jsonFields();
};

// Writes the entry as one object, keys in field order: "order_id", "submitted_at", "attempts",
// "last_err" (only when not empty), "sample" (nested), "sample_json", "worker_addr",
// "exec_seconds".
void writePendingEnergy(JsonWriter& writer, const PendingEnergy& entry);

// The sample's duty when it lies in (0, 1], else 1.
double dutyOf(const cpuSample& sample);

// The effective watts: the power limit (45 W when unknown) times the duty, rounded half up.
std::int64_t cpuWattsOf(const cpuSample& sample);

std::int64_t max64(std::int64_t a, std::int64_t b);

// The energy of the entry in whole watt-hours, at least 1, as decimal text.
std::string estimateUnits(const PendingEnergy& entry);

// The canonical one-line measurement document. It reads only the address, the sample's figures
// and the execution time, so every attempt for an entry yields the same document.
std::string measurementDoc(const PendingEnergy& entry);

// SHA-256 of measurementDoc as 64 lower-case hexadecimal characters.
std::string measurementHash(const PendingEnergy& entry);

}  // namespace forgeloom
