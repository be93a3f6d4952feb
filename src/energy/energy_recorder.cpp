/*
 * Keeps submitted orders and their counters in memory and mirrors the whole state to one file. The
 * constructor loads that file once, and stateLoadLine turns a failed load into text. From then on
 * a change to an entry takes one path under mu_: check the key, alter st_, have the encoder forget
 * the key, then save. A failed write does not undo the change, so saveAgainIfUnsaved can write it
 * later.
 */
#include "energy/energy_recorder.h"

#include "base/rfc3339.h"

namespace forgeloom {
namespace {

constexpr unsigned kStateFileMode = 0600;

}  // namespace

energyRecorder::energyRecorder(const std::string& dir, Checked<KeyName> workerName)
    : workerName_(std::move(workerName)),
      saver_(energyStatePath(dir), kStateFileMode, "state file") {
  EnergyStateRead file = decodeEnergyStateFile(saver_.open());
  if (file.kind == EnergyStateRead::Kind::absent) return;
  if (file.unusable()) {
    load_.kind = StateLoad::Kind::unreadable;
    load_.reason = std::move(file.reason);
    // The clock here is still the system clock: a replacement for now can only be assigned once
    // construction is over.
    platform::MovedAside aside = saver_.setAsideNow(now());
    load_.movedTo = std::move(aside.path);
    load_.moveError = std::move(aside.error);
    return;
  }
  load_.kind = StateLoad::Kind::loaded;
  st_ = std::move(file.state);
}

std::optional<std::string> stateLoadLine(const StateLoad& load) {
  if (load.kind != StateLoad::Kind::unreadable) return std::nullopt;
  const std::string head = "energy: state file unreadable (" + load.reason + "); ";
  if (load.moveError) {
    return head + "not moved aside (" + load.moveError->message + "); it will not be overwritten";
  }
  return head + "moved aside to " + load.movedTo;
}

std::unique_ptr<energyRecorder> newEnergyRecorder(const std::string& dir,
                                                  Checked<KeyName> workerName) {
  return std::make_unique<energyRecorder>(dir, std::move(workerName));
}

platform::StateFileSaver::Content energyRecorder::encodeLocked() {
  std::string bytes = encoder_.encode(st_);
  if (bytes.empty()) return {};  // a value that cannot be encoded: nothing is written
  // Numbered while mu_ is still held, so the numbers follow the order of the changes even if two
  // writes overlap afterwards.
  return saver_.number(std::move(bytes));
}

// The caller's lock is released on return, so st_ must not be touched after this call. Readers
// need not wait for the disk.
MaybeError energyRecorder::save(std::unique_lock<std::mutex>& lock) {
  const platform::StateFileSaver::Content content = encodeLocked();
  lock.unlock();
  return saver_.write(content);
}

std::string energyRecorder::cachedWorkerAddress() const {
  const std::lock_guard lock(mu_);
  return workerAddr_;
}

void energyRecorder::keepWorkerAddress(const std::string& address) {
  const std::lock_guard lock(mu_);
  workerAddr_ = address;
}

MaybeError energyRecorder::markSubmitted(std::uint64_t orderID, const cpuSample& sample,
                                         const std::string& sampleJSON,
                                         const std::string& workerAddr, std::int64_t execSeconds) {
  std::unique_lock lock(mu_);
  const std::string key = std::to_string(orderID);
  // No error here means only that an entry exists; nothing is saved again, even if the first
  // stamp's write failed.
  if (st_.Pending.count(key) != 0) return std::nullopt;
  PendingEnergy entry;
  entry.OrderID = orderID;
  entry.SubmittedAt = formatRfc3339Utc(now());
  entry.Sample = sample;
  entry.SampleJSON = sampleJSON;
  entry.WorkerAddr = workerAddr;
  entry.ExecSeconds = execSeconds;
  st_.Pending.emplace(key, std::move(entry));
  encoder_.forget(key);
  return save(lock);
}

std::map<std::string, PendingEnergy> energyRecorder::pendingSnapshot() const {
  const std::lock_guard lock(mu_);
  return st_.Pending;
}

int energyRecorder::pendingCount() const {
  const std::lock_guard lock(mu_);
  return static_cast<int>(st_.Pending.size());
}

EnergyCounters energyRecorder::countersSnapshot() const {
  const std::lock_guard lock(mu_);
  return {st_.Recorded, st_.Failed, st_.LastError};
}

std::vector<std::pair<std::string, PendingEnergy>> energyRecorder::pendingWhere(
    const std::function<bool(const std::string& key)>& due) const {
  std::vector<std::pair<std::string, PendingEnergy>> entries;
  const std::lock_guard lock(mu_);
  for (const auto& [key, p] : st_.Pending) {
    // The predicate runs with mu_ held, and the mutex is not recursive, so it must not call back
    // into this recorder.
    if (due(key)) entries.emplace_back(key, p);
  }
  return entries;
}

// If two callers settle the same key, the second erases nothing and gets false, so Recorded rises
// once per entry.
bool energyRecorder::settleRecorded(const std::string& key) {
  std::unique_lock lock(mu_);
  if (st_.Pending.erase(key) == 0) return false;
  encoder_.forget(key);
  ++st_.Recorded;
  st_.LastError.clear();
  (void)save(lock);  // a failure is kept by the saver and reported by the sweep
  return true;
}

bool energyRecorder::settleFailedAttempt(const std::string& key, PendingEnergy updated,
                                         std::string lastError) {
  std::unique_lock lock(mu_);
  const auto entry = st_.Pending.find(key);
  // The caller prepared its update without the lock; an entry settled meanwhile must not come
  // back.
  if (entry == st_.Pending.end()) return false;
  encoder_.forget(key);
  entry->second = std::move(updated);
  st_.LastError = std::move(lastError);
  (void)save(lock);
  return true;
}

// Of the three outcomes only this one raises Failed; a single failed attempt leaves both counters
// alone.
bool energyRecorder::giveUp(const std::string& key, std::string lastError) {
  std::unique_lock lock(mu_);
  if (st_.Pending.erase(key) == 0) return false;
  encoder_.forget(key);
  ++st_.Failed;
  st_.LastError = std::move(lastError);
  (void)save(lock);
  return true;
}

MaybeError energyRecorder::saveAgainIfUnsaved() {
  platform::StateFileSaver::Content content;
  {
    const std::lock_guard lock(mu_);
    // Encodes the state as it is now, so one write covers all changes whose own writes failed.
    // Otherwise the content stays empty.
    if (saver_.lastOutcome()) content = encodeLocked();
  }
  return saver_.write(content);
}

}  // namespace forgeloom
