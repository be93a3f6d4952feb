/*
 * Turns a submitted order into a pending store entry. The marks taken at commit time come back to
 * stampEnergy, which closes the duty sample and then resolves the worker's address before it adds
 * the entry.
 */
#include "energy/stamp_energy.h"

#include "chain/orders.h"
#include "energy/worker_address.h"
#include "platform/cpu_time.h"

namespace forgeloom {

CommitMarks takeCommitMarks() {
  CommitMarks marks;
  marks.committedAt = std::chrono::steady_clock::now();
  marks.sampler = startDutySampler();
  return marks;
}

StampOutcome stampEnergy(energyRecorder& store, const runnerFunc& run, const std::string& id,
                         const CommitMarks& marks, const std::optional<RunEndMarks>& submitEnded) {
  const std::optional<OrderId> oid = OrderId::parse(id);
  if (!oid) return {StampOutcome::Kind::badId, {}};
  // Fixed before the address lookup, which may run the chain program, so that run's time stays out
  // of the sample.
  const RunEndMarks end =
      submitEnded.value_or(RunEndMarks{std::chrono::steady_clock::now(), platform::cpuTimeNow()});
  const DutyReading reading = marks.sampler.finish(end.at, end.cpuSeconds);
  const std::chrono::duration<double> elapsed = end.at - marks.committedAt;
  const MeasuredSample sample =
      measureCPUSample(reading.duty, reading.cpuSeconds, reading.wallSeconds);
  const std::string addr = workerAddress(store, run);
  // Returning here adds no entry, so the order's finished sample is dropped.
  if (addr.empty()) return {StampOutcome::Kind::noAddress, {}};
  const auto sec = static_cast<std::int64_t>(elapsed.count());  // toward zero
  MaybeError persistError = store.markSubmitted(*oid, sample.sample, sample.json, addr, sec);
  return {StampOutcome::Kind::pending, sample.json, std::move(persistError)};
}

}  // namespace forgeloom
