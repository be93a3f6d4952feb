#include "energy/energy_recorder.h"

#include <filesystem>
#include <unordered_map>

#include "base/json_document.h"
#include "base/rfc3339.h"
#include "base/text.h"
#include "chain/argument_check.h"
#include "platform/atomic_file.h"

namespace forgeloom {
namespace {

constexpr unsigned kStateFileMode = 0600;
constexpr std::string_view kAddressPrefix = "velmora1";

// The prefix and at least one more character, each of them an ASCII lower-case letter or digit:
// the prefix alone names no account, and nothing else may travel inside the address argument.
bool isPlausibleAddress(std::string_view text) {
  if (text.size() <= kAddressPrefix.size() || !text.starts_with(kAddressPrefix)) return false;
  for (const char c : text.substr(kAddressPrefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The address that "keys show --address" printed: its first non-empty line, trimmed, when it is
// a plausible address; else empty. A keyring warning on a later line is no part of it.
std::string addressFromKeysShow(std::string_view output) {
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string line = trimSpace(output.substr(0, end));
    if (!line.empty()) return isPlausibleAddress(line) ? line : std::string();
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return {};
}

Error refusal(const StateLoad& load) {
  return makeError(
      "the unreadable state file could not be moved aside, so it is not overwritten (" +
      load.moveError->message + ")");
}

}  // namespace

const JsonRecord<energyState>& energyState::jsonFields() {
  static const JsonRecord<energyState> record{
      "energyState",
      {field<&energyState::Pending>("pending"), field<&energyState::Recorded>("recorded"),
       field<&energyState::Failed>("failed"), field<&energyState::LastError>("last_error")}};
  return record;
}

energyRecorder::energyRecorder(const std::string& dir, std::string workerName)
    : path_((std::filesystem::path(dir) / kEnergyStateFileName).lexically_normal().string()),
      workerName_(std::move(workerName)) {
  platform::removeLeftoverTemporaries(path_);
  const platform::StateFileRead file = platform::readStateFile(path_);
  if (file.kind == platform::StateFileRead::Kind::absent) return;
  load_.kind = StateLoad::Kind::loaded;
  load_.reason = file.kind == platform::StateFileRead::Kind::unreadable
                     ? file.reason
                     : unusableRecordReason(file.bytes);
  if (!load_.reason.empty()) {
    load_.kind = StateLoad::Kind::unreadable;
    platform::MovedAside aside = platform::moveAside(path_, now());
    load_.movedTo = std::move(aside.path);
    load_.moveError = std::move(aside.error);
    return;
  }
  // Wrong-typed values are skipped and the rest taken. The decoder's complaint about them is
  // not reported: the store simply starts from what could be read.
  (void)jsonUnmarshal(file.bytes, st_);
  // The key is the order the sweep matches against the listing: an entry whose own order_id
  // is missing or names another order (a damaged or edited file) is recorded for the key's.
  for (auto& [key, entry] : st_.Pending) {
    if (const std::optional<std::uint64_t> id = parseOrderId(key)) entry.OrderID = *id;
  }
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
                                                  const std::string& workerName) {
  return std::make_unique<energyRecorder>(dir, workerName);
}

energyRecorder::StateWrite energyRecorder::encodeLocked() {
  std::string bytes = encoder_.encode(st_);
  if (bytes.empty()) return {};
  return {++encodedSeq_, std::move(bytes)};
}

MaybeError energyRecorder::write(const StateWrite& pending) {
  if (pending.seq == 0) {
    const std::lock_guard lock(mu_);
    return saveError_;
  }
  const std::lock_guard writing(writeMu_);
  if (pending.seq > writtenSeq_) {
    writtenSeq_ = pending.seq;
    // Every write carries the whole state, so the next one that succeeds brings the file up to
    // date; until then the loops report the error.
    MaybeError error = load_.moveError
                           ? MaybeError(refusal(load_))
                           : platform::replaceFileAtomically(path_, pending.bytes, kStateFileMode);
    const std::lock_guard lock(mu_);
    saveError_ = std::move(error);
  }
  const std::lock_guard lock(mu_);  // a newer state was written already: its outcome stands
  return saveError_;
}

std::string energyRecorder::workerAddress(const runnerFunc& run) {
  {
    std::lock_guard lock(mu_);
    if (!workerAddr_.empty()) return workerAddr_;
  }
  // The key name and the address become argument words of later runs: one that may not be
  // passed on gives no address (and is not kept), so nothing is stamped or recorded with it.
  if (checkSettingArgument("worker key name", workerName_)) return {};
  const RunOutput shown = run({"keys", "show", workerName_, "--address"});
  if (shown.error) return {};
  std::string address = addressFromKeysShow(shown.output);
  if (address.empty()) return {};
  std::lock_guard lock(mu_);
  workerAddr_ = address;
  return address;
}

MaybeError energyRecorder::markSubmitted(std::uint64_t orderID, const cpuSample& sample,
                                         const std::string& sampleJSON,
                                         const std::string& workerAddr, std::int64_t execSeconds) {
  std::unique_lock lock(mu_);
  const std::string key = std::to_string(orderID);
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
  const StateWrite pending = encodeLocked();
  lock.unlock();
  return write(pending);
}

std::map<std::string, PendingEnergy> energyRecorder::pendingSnapshot() const {
  std::lock_guard lock(mu_);
  return st_.Pending;
}

int energyRecorder::pendingCount() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(st_.Pending.size());
}

EnergyCounters energyRecorder::countersSnapshot() const {
  std::lock_guard lock(mu_);
  return {st_.Recorded, st_.Failed, st_.LastError};
}

SweepResult energyRecorder::sweepPending(const std::vector<jsonOrder>& orders,
                                         const runnerFunc& run, const std::string& fees) {
  SweepResult result = settle(orders, run, fees);
  StateWrite pending;
  {
    std::lock_guard lock(mu_);
    // Entries stamped while the disk was full reach the file at the first sweep after room is
    // made, not only at the next change of the state.
    if (saveError_) pending = encodeLocked();
  }
  result.persistError = write(pending);
  return result;
}

SweepResult energyRecorder::settle(const std::vector<jsonOrder>& orders, const runnerFunc& run,
                                   const std::string& fees) {
  if (pendingCount() == 0) return {};
  // Fees that may not be passed on would fail every record attempt until the entries are given
  // up; the entries wait instead, untouched, until the fees are set right.
  if (checkSettingArgument("fees", fees)) return {};
  const std::string workerAddr = workerAddress(run);
  if (workerAddr.empty()) return {};

  std::unordered_map<std::string_view, const jsonOrder*> listed;  // a later listing wins
  listed.reserve(orders.size());
  for (const jsonOrder& order : orders) listed[order.Id] = &order;

  SweepResult result;
  // Copied under the lock in one go, in byte order of the keys (10, 100, 9); only the entries
  // whose order the listing shows settled are copied, since the others are skipped anyway.
  for (const auto& [key, p] : settledSnapshot(listed)) {
    StateWrite pending;
    if (p.Attempts >= kRecordAttemptLimit) {
      std::lock_guard lock(mu_);
      if (giveUpLocked(key, p)) {
        ++result.failed;
        pending = encodeLocked();
      }
    } else {
      const RecordOutcome outcome = recordOne(p, run, fees, workerAddr);
      std::lock_guard lock(mu_);
      if (applyRecordLocked(key, p, outcome)) {
        if (outcome.done) ++result.recorded;
        if (outcome.done && outcome.unconfirmed) ++result.unconfirmed;
        pending = encodeLocked();
      }
    }
    (void)write(pending);  // a failure is kept and reported by sweepPending
  }
  return result;
}

std::vector<std::pair<std::string, PendingEnergy>> energyRecorder::settledSnapshot(
    const std::unordered_map<std::string_view, const jsonOrder*>& listed) const {
  std::vector<std::pair<std::string, PendingEnergy>> due;
  std::lock_guard lock(mu_);
  for (const auto& [key, p] : st_.Pending) {
    // A key that is no order id (an edited file) names no order to record for.
    if (!parseOrderId(key)) continue;
    const auto found = listed.find(key);
    if (found != listed.end() && isSettled(*found->second)) due.emplace_back(key, p);
  }
  return due;
}

// Another sweep (an old loop task finishing its pass beside a new one) may have settled the
// entry while this one ran its record: an outcome is applied only to an entry still pending,
// so no entry is counted twice or brought back after it was settled.
bool energyRecorder::giveUpLocked(const std::string& key, const PendingEnergy& p) {
  if (st_.Pending.erase(key) == 0) return false;
  encoder_.forget(key);
  ++st_.Failed;
  st_.LastError = gaveUpText(p);
  return true;
}

bool energyRecorder::applyRecordLocked(const std::string& key, PendingEnergy p,
                                       const RecordOutcome& outcome) {
  if (st_.Pending.count(key) == 0) return false;
  encoder_.forget(key);
  if (outcome.done) {
    st_.Pending.erase(key);
    ++st_.Recorded;
    st_.LastError.clear();
  } else {
    ++p.Attempts;
    p.LastErr = outcome.error ? outcome.error->message : std::string();
    st_.LastError = attemptFailedText(p);
    st_.Pending[key] = std::move(p);
  }
  return true;
}

RecordOutcome energyRecorder::recordOne(const PendingEnergy& p, const runnerFunc& run,
                                        const std::string& fees,
                                        const std::string& workerAddr) const {
  return recordOutcomeOf(run(recordWords(p, workerAddr, workerName_, fees)), p.OrderID);
}

}  // namespace forgeloom
