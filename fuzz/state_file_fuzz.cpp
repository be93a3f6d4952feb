// Arbitrary bytes as the energy state file. A file that is not JSON gives an empty store;
// whatever loads survives the store's own next save: loaded again it holds the same entries
// and counters plus the one just stamped, and encoding what was loaded gives the saved bytes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "energy/energy_recorder.h"
#include "energy/state_file.h"
#include "fuzz_support.h"
#include "platform/atomic_file.h"

namespace {

using namespace forgeloom;
using fuzz::check;

// Floats compare by their bits: a round trip must keep even the sign of a zero.
bool sameFloat(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameSample(const cpuSample& a, const cpuSample& b) {
  return a.TDPWatts == b.TDPWatts && sameFloat(a.DutyCycle, b.DutyCycle) &&
         a.SampledAt == b.SampledAt && sameFloat(a.CPUSeconds, b.CPUSeconds) &&
         sameFloat(a.WallSeconds, b.WallSeconds);
}

bool sameEntry(const PendingEnergy& a, const PendingEnergy& b) {
  return a.OrderID == b.OrderID && a.SubmittedAt == b.SubmittedAt && a.Attempts == b.Attempts &&
         a.LastErr == b.LastErr && sameSample(a.Sample, b.Sample) && a.SampleJSON == b.SampleJSON &&
         a.WorkerAddr == b.WorkerAddr && a.ExecSeconds == b.ExecSeconds;
}

bool samePending(const std::map<PendingKey, PendingEnergy>& a,
                 const std::map<PendingKey, PendingEnergy>& b) {
  if (a.size() != b.size()) return false;
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    if (x->first != y->first || !sameEntry(x->second, y->second)) return false;
  }
  return true;
}

energyState stateOf(const energyRecorder& recorder) {
  energyState state;
  state.Pending = recorder.pendingSnapshot();
  const EnergyCounters counters = recorder.countersSnapshot();
  state.Recorded = counters.recorded;
  state.Failed = counters.failed;
  state.LastError = counters.lastErr;
  return state;
}

// The first order id whose key the table does not hold yet.
std::uint64_t unusedOrderID(const std::map<PendingKey, PendingEnergy>& pending) {
  std::uint64_t id = 0;
  while (pending.count(std::to_string(id)) != 0) ++id;
  return id;
}

std::chrono::system_clock::time_point fixedNow() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::ScratchFolder folder;
  const std::string dir = folder.path().string();
  const std::string path = (folder.path() / kEnergyStateFileName).string();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A file that the store could not use is kept aside at its open: those copies go each time.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    std::filesystem::remove(entry.path());
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  energyRecorder first(dir, "worker");
  const energyState loaded = stateOf(first);
  if (jsonSyntaxError(platform::withoutByteOrderMark(bytes))) {
    check(loaded.Pending.empty() && loaded.Recorded == 0 && loaded.Failed == 0 &&
              loaded.LastError.empty(),
          "a file that is not JSON gives an empty store");
  }

  // A stamp makes the store write the whole state.
  first.now = fixedNow;
  cpuSample sample;
  sample.TDPWatts = 65;
  sample.DutyCycle = 0.5;
  sample.SampledAt = "2026-01-01T00:00:00Z";
  sample.CPUSeconds = 1.25;
  sample.WallSeconds = 2.5;
  PendingEnergy stamp;
  stamp.OrderID = unusedOrderID(loaded.Pending);
  stamp.SubmittedAt = "2026-01-01T00:00:00Z";
  stamp.Sample = sample;
  stamp.SampleJSON = compactSampleJson(sample);
  stamp.WorkerAddr = "velmora1worker";
  stamp.ExecSeconds = 7;
  first.markSubmitted(OrderId(stamp.OrderID), stamp.Sample, stamp.SampleJSON, stamp.WorkerAddr,
                      stamp.ExecSeconds);
  energyState expected = loaded;
  expected.Pending.emplace(std::to_string(stamp.OrderID), stamp);

  const std::optional<std::string> saved = platform::readWholeFile(path);
  check(saved && *saved != bytes, "a stamp rewrites the state file");
  check(!jsonSyntaxError(*saved), "the saved file is valid JSON");

  const energyRecorder second(dir, "worker");
  const energyState reloaded = stateOf(second);
  check(samePending(reloaded.Pending, expected.Pending),
        "the saved entries load again as they were, with the stamped one");
  check(reloaded.Recorded == expected.Recorded && reloaded.Failed == expected.Failed &&
            reloaded.LastError == expected.LastError,
        "the saved counters load again as they were");
  check(encodeEnergyState(reloaded) == *saved, "encoding what was loaded gives the saved bytes");
  return 0;
}
