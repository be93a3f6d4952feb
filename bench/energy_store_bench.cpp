// The energy store with 100, 1,000 and 10,000 orders pending: one stamp (a new entry and the
// state file rewritten, crash-safe) against writing and flushing the same bytes to disk with a
// plain write + fsync; and a sweep in which nothing is settled, which must run no child process.
//
// Run from a folder on the disk under test; the state files go to a temporary folder there.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "energy/energy_recorder.h"
#include "energy/sweep.h"
#include "energy/worker_address.h"
#include "platform/atomic_file.h"

namespace forgeloom {
namespace {

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::current_path() / "energy-store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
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

// A store in its own folder holding `pending` entries, with every entry's text already kept.
struct FilledStore {
  BenchFolder folder;
  std::unique_ptr<energyRecorder> store;
};

std::unique_ptr<energyRecorder> filledStore(const BenchFolder& folder, int pending) {
  auto store = newEnergyRecorder(folder.path().string(), "w");
  for (int i = 0; i < pending; ++i) {
    const cpuSample sample = sampleFor(i);
    store->markSubmitted(OrderId(100000 + static_cast<std::uint64_t>(i)), sample,
                         compactSampleJson(sample),
                         "velmora1qz8r3k5w7m0c2v9x4n6p8s0t2u4w6y8a0c2e4g", 30 + i);
  }
  return store;
}

// One store per size, shared by the benchmarks of that size.
FilledStore& sharedStore(int pending) {
  static std::map<int, FilledStore> stores;
  auto found = stores.find(pending);
  if (found == stores.end()) {
    found = stores.try_emplace(pending).first;
    found->second.store = filledStore(found->second.folder, pending);
  }
  return found->second;
}

void BM_Stamp(benchmark::State& bench) {
  energyRecorder& store = *sharedStore(static_cast<int>(bench.range(0))).store;
  std::uint64_t id = 900'000;
  for (auto _ : bench) {
    const cpuSample sample = sampleFor(7);
    store.markSubmitted(OrderId(id++), sample, compactSampleJson(sample),
                        "velmora1qz8r3k5w7m0c2v9x4n6p8s0t2u4w6y8a0c2e4g", 31);
  }
  bench.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(store.path()));
}
// A fixed, small number of stamps, so each store stays near its size: it grows by one entry a
// stamp, and the plain write below copies the grown file.
BENCHMARK(BM_Stamp)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->UseRealTime();

// The floor: the same number of bytes written to one file and flushed to disk.
void BM_WriteAndFlushSameBytes(benchmark::State& bench) {
  const FilledStore& filled = sharedStore(static_cast<int>(bench.range(0)));
  const std::string bytes = *platform::readWholeFile(filled.store->path());
  const std::string path = (filled.folder.path() / "plain-copy").string();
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
BENCHMARK(BM_WriteAndFlushSameBytes)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1)
    ->UseRealTime();

void BM_SweepNothingSettled(benchmark::State& bench) {
  const int pending = static_cast<int>(bench.range(0));
  energyRecorder& store = *sharedStore(pending).store;
  std::vector<jsonOrder> listing(static_cast<std::size_t>(pending));
  for (int i = 0; i < pending; ++i) {
    listing[static_cast<std::size_t>(i)].Id = std::to_string(100'000 + i);
    listing[static_cast<std::size_t>(i)].Status = OrderStatus::open;
  }
  int childRuns = 0;
  const runnerFunc run = [&childRuns](const ChainCommand&) {
    ++childRuns;
    return RunOutput{"velmora1qz8r3k5w7m0c2v9x4n6p8s0t2u4w6y8a0c2e4g", {}, {}};
  };
  workerAddress(store, run);  // cached, as after the first stamp
  childRuns = 0;
  for (auto _ : bench) benchmark::DoNotOptimize(sweepPending(store, listing, run, "1nulox"));
  if (childRuns != 0) bench.SkipWithError("a sweep with nothing settled ran the chain program");
  bench.counters["entries"] = store.pendingCount();
}
BENCHMARK(BM_SweepNothingSettled)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace forgeloom

BENCHMARK_MAIN();
