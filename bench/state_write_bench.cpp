// What rewriting the energy state file costs when many orders are pending: encoding the indented
// document with our writer, against putting the same bytes on disk (write, fsync, rename, folder
// fsync). The encoding should be small next to the disk write, so a whole stamp stays within
// 1.5 times the disk write alone.
//
// Run from a folder on the disk under test; the state files go to a temporary folder there.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json_write.h"
#include "energy/measurement.h"
#include "platform/atomic_file.h"

namespace forgeloom {
namespace {

constexpr int kPendingEntries = 10'000;

struct StateLike {
  std::vector<std::pair<std::string, PendingEnergy>> pending;  // in byte order of the keys
  std::int64_t recorded = 0;
  std::int64_t failed = 0;
  std::string lastError;
};

StateLike makeState() {
  StateLike state;
  for (int i = 0; i < kPendingEntries; ++i) {
    PendingEnergy entry;
    entry.OrderID = 100'000 + static_cast<std::uint64_t>(i) * 7;
    entry.SubmittedAt = "2025-03-01T10:15:30Z";
    entry.Attempts = i % 6;
    if (entry.Attempts > 0)
      entry.LastErr = "rpc error: code = Unavailable desc = connection refused";
    entry.Sample = cpuSample{65, 0.0125 + i * 1e-6, "2025-03-01T10:15:29Z", 0.015625 * i, 1.25 + i};
    entry.SampleJSON = compactSampleJson(entry.Sample);
    entry.WorkerAddr = "velmora1qz8r3k5w7m0c2v9x4n6p8s0t2u4w6y8a0c2e4g";
    entry.ExecSeconds = 30 + i;
    state.pending.emplace_back(std::to_string(entry.OrderID), entry);
  }
  std::sort(state.pending.begin(), state.pending.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  state.recorded = 1234;
  state.failed = 5;
  state.lastError = "order 7 record attempt 2: account sequence mismatch";
  return state;
}

std::string encode(const StateLike& state, std::size_t sizeHint) {
  JsonWriter writer(JsonLayout::indented);
  writer.reserve(sizeHint);
  writer.beginObject().key("pending").beginObject();
  for (const auto& [key, entry] : state.pending) {
    writer.key(key);
    writePendingEnergy(writer, entry);
  }
  writer.endObject();
  writer.key("recorded").int64(state.recorded).key("failed").int64(state.failed);
  if (!state.lastError.empty()) writer.key("last_error").string(state.lastError);
  writer.endObject();
  return writer.take();
}

const StateLike& sharedState() {
  static const StateLike state = makeState();
  return state;
}

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::current_path() / "state-write-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~BenchFolder() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  bool ok() const { return !path_.empty(); }
  std::string file() const { return (path_ / "forgeloom-energy-state.json").string(); }

 private:
  std::filesystem::path path_;
};

void BM_EncodeState(benchmark::State& bench) {
  const StateLike& state = sharedState();
  std::size_t bytes = 0;
  for (auto _ : bench) {
    // Like the store, size the buffer after the previous document.
    const std::string document = encode(state, bytes);
    bytes = document.size();
    benchmark::DoNotOptimize(document.data());
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * bytes));
  bench.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeState)->Unit(benchmark::kMillisecond);

void BM_WriteStateToDisk(benchmark::State& bench) {
  const std::string document = encode(sharedState(), 0);
  const BenchFolder folder;
  if (!folder.ok()) {
    bench.SkipWithError("cannot make a folder here");
    return;
  }
  for (auto _ : bench) {
    if (const MaybeError error = platform::replaceFileAtomically(folder.file(), document, 0600)) {
      bench.SkipWithError(error->message.c_str());
      return;
    }
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * document.size()));
}
BENCHMARK(BM_WriteStateToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole stamp's file work: encode, then replace. The counters split each iteration's time.
void BM_EncodeAndWriteState(benchmark::State& bench) {
  const StateLike& state = sharedState();
  const BenchFolder folder;
  if (!folder.ok()) {
    bench.SkipWithError("cannot make a folder here");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration encoding{};
  Clock::duration writing{};
  std::size_t previousSize = 0;
  for (auto _ : bench) {
    const auto start = Clock::now();
    const std::string document = encode(state, previousSize);
    previousSize = document.size();
    const auto encoded = Clock::now();
    const MaybeError error = platform::replaceFileAtomically(folder.file(), document, 0600);
    writing += Clock::now() - encoded;
    encoding += encoded - start;
    if (error) {
      bench.SkipWithError(error->message.c_str());
      return;
    }
  }
  const auto milliseconds = [&](Clock::duration total) {
    return std::chrono::duration<double, std::milli>(total).count() /
           static_cast<double>(bench.iterations());
  };
  bench.counters["encode_ms"] = milliseconds(encoding);
  bench.counters["write_ms"] = milliseconds(writing);
  bench.counters["stamp_over_write"] =
      (milliseconds(encoding) + milliseconds(writing)) / milliseconds(writing);
}
BENCHMARK(BM_EncodeAndWriteState)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace forgeloom

BENCHMARK_MAIN();
