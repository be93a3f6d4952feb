// The energy store with 10,000 orders pending: one stamp (a new entry and the state file
// rewritten, crash-safe) against writing and flushing the same bytes to disk with a plain
// write + fsync; and a sweep in which nothing is settled, which must run no child process.
//
// Run from a folder on the disk under test; the state files go to a temporary folder there.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "energy/energy_recorder.h"
#include "platform/atomic_file.h"

namespace forgeloom {
namespace {

constexpr int kPending = 10'000;

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::current_path() / "energy-store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~BenchFolder() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

cpuSample sampleFor(int i) {
  return cpuSample{65, 0.0125 + i * 1e-6, "2025-03-01T10:15:29Z", 0.015625 * i, 1.25 + i};
}

// A store in `folder` holding kPending entries, with every entry's text already kept.
std::unique_ptr<energyRecorder> filledStore(const BenchFolder& folder) {
  auto store = newEnergyRecorder(folder.path().string(), "w");
  for (int i = 0; i < kPending; ++i) {
    const cpuSample sample = sampleFor(i);
    store->markSubmitted(100'000 + static_cast<std::uint64_t>(i), sample, compactSampleJson(sample),
                         "velmora1qz8r3k5w7m0c2v9x4n6p8s0t2u4w6y8a0c2e4g", 30 + i);
  }
  return store;
}

const std::unique_ptr<energyRecorder>& sharedStore(const BenchFolder& folder) {
  static const std::unique_ptr<energyRecorder> store = filledStore(folder);
  return store;
}

const BenchFolder& sharedFolder() {
  static const BenchFolder folder;
  return folder;
}

void BM_StampWith10kPending(benchmark::State& bench) {
  energyRecorder& store = *sharedStore(sharedFolder());
  std::uint64_t id = 900'000;
  for (auto _ : bench) {
    const cpuSample sample = sampleFor(7);
    store.markSubmitted(id++, sample, compactSampleJson(sample),
                        "velmora1qz8r3k5w7m0c2v9x4n6p8s0t2u4w6y8a0c2e4g", 31);
  }
  bench.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(store.path()));
}
BENCHMARK(BM_StampWith10kPending)->Unit(benchmark::kMillisecond)->MinTime(2);

// The floor: the same number of bytes written to one file and flushed to disk.
void BM_WriteAndFlushSameBytes(benchmark::State& bench) {
  const energyRecorder& store = *sharedStore(sharedFolder());
  const std::string bytes = *platform::readWholeFile(store.path());
  const std::string path = (sharedFolder().path() / "plain-copy").string();
  for (auto _ : bench) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0) {
      bench.SkipWithError("write failed");
    }
    ::close(fd);
  }
  bench.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_WriteAndFlushSameBytes)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_SweepNothingSettled10k(benchmark::State& bench) {
  energyRecorder& store = *sharedStore(sharedFolder());
  std::vector<jsonOrder> listing(kPending);
  for (int i = 0; i < kPending; ++i) {
    listing[static_cast<std::size_t>(i)].Id = std::to_string(100'000 + i);
    listing[static_cast<std::size_t>(i)].Status = "ORDER_STATUS_OPEN";
  }
  int childRuns = 0;
  const runnerFunc run = [&childRuns](const std::vector<std::string>&) {
    ++childRuns;
    return RunOutput{"velmora1qz8r3k5w7m0c2v9x4n6p8s0t2u4w6y8a0c2e4g", {}, {}};
  };
  store.workerAddress(run);  // cached, as after the first stamp
  childRuns = 0;
  for (auto _ : bench) benchmark::DoNotOptimize(store.sweepPending(listing, run, "1nulox"));
  if (childRuns != 0) bench.SkipWithError("a sweep with nothing settled ran the chain program");
  bench.counters["entries"] = store.pendingCount();
}
BENCHMARK(BM_SweepNothingSettled10k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace forgeloom

BENCHMARK_MAIN();
