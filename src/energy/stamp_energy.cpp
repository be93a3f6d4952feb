#include "energy/stamp_energy.h"

#include "chain/orders.h"
#include "energy/worker_address.h"

namespace forgeloom {

CommitMarks takeCommitMarks() {
  CommitMarks marks;
  marks.committedAt = std::chrono::steady_clock::now();
  marks.sampler = startDutySampler();
  return marks;
}

StampOutcome stampEnergy(energyRecorder& store, const runnerFunc& run, const std::string& id,
                         const CommitMarks& marks) {
  const std::optional<std::uint64_t> oid = parseOrderId(id);
  if (!oid) return {StampOutcome::Kind::badId, {}};
  const DutyReading reading = marks.sampler.finish();
  const std::chrono::duration<double> elapsed =
      std::chrono::steady_clock::now() - marks.committedAt;
  const MeasuredSample sample =
      measureCPUSample(reading.duty, reading.cpuSeconds, reading.wallSeconds);
  const std::string addr = workerAddress(store, run);
  if (addr.empty()) return {StampOutcome::Kind::noAddress, {}};
  const auto sec = static_cast<std::int64_t>(elapsed.count());  // toward zero
  MaybeError persistError = store.markSubmitted(*oid, sample.sample, sample.json, addr, sec);
  return {StampOutcome::Kind::pending, sample.json, std::move(persistError)};
}

}  // namespace forgeloom
