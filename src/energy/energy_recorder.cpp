#include "energy/energy_recorder.h"

#include <filesystem>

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

}  // namespace

const JsonRecord<energyState>& energyState::jsonFields() {
  static const JsonRecord<energyState> record{
      "energyState",
      {field<&energyState::Pending>("pending"), field<&energyState::Recorded>("recorded"),
       field<&energyState::Failed>("failed"),
       field<&energyState::LastError>("last_error", omitEmpty)}};
  return record;
}

energyRecorder::energyRecorder(const std::string& dir, std::string workerName)
    : path_((std::filesystem::path(dir) / kEnergyStateFileName).lexically_normal().string()),
      workerName_(std::move(workerName)) {
  platform::removeLeftoverTemporaries(path_);
  const std::optional<std::string> content = platform::readWholeFile(path_);
  if (!content) return;
  // Wrong-typed values are skipped and the rest taken; an invalid document sets nothing. The
  // decoder's complaint is not reported: the store simply starts from what could be read.
  (void)jsonUnmarshal(*content, st_);
}

std::unique_ptr<energyRecorder> newEnergyRecorder(const std::string& dir,
                                                  const std::string& workerName) {
  return std::make_unique<energyRecorder>(dir, workerName);
}

void energyRecorder::saveLocked() {
  const std::string bytes = encoder_.encode(st_);
  if (bytes.empty()) return;
  // Every write carries the whole state, so the next one that succeeds brings the file up to
  // date; until then the loops report the error.
  saveError_ = platform::replaceFileAtomically(path_, bytes, kStateFileMode);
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
  std::lock_guard lock(mu_);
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
  saveLocked();
  return saveError_;
}

std::map<std::string, PendingEnergy> energyRecorder::pendingSnapshot() const {
  std::lock_guard lock(mu_);
  return st_.Pending;
}

int energyRecorder::pendingCount() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(st_.Pending.size());
}

energyCounters energyRecorder::countersSnapshot() const {
  std::lock_guard lock(mu_);
  return {st_.Recorded, st_.Failed, st_.LastError};
}

}  // namespace forgeloom
