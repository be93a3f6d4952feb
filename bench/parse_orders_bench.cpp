// Order listing decoding: parseOrders (binds straight into the records) beside Boost.JSON's
// DOM parse of the same text, on generated listings of the shape the chain prints.

#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <malloc.h>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "chain/orders.h"

namespace {

// Every allocation of the process is counted, so a benchmark can report what one parse
// allocates in total and how much of it the result still holds.
std::atomic<std::uint64_t> allocatedBytes{0};
std::atomic<std::int64_t> liveBytes{0};

}  // namespace

// GCC pairs the inlined replacement delete with the built-in new and warns; both are ours.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t usable = malloc_usable_size(p);
  allocatedBytes.fetch_add(usable, std::memory_order_relaxed);
  liveBytes.fetch_add(static_cast<std::int64_t>(usable), std::memory_order_relaxed);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace {

// A small deterministic generator (a 64-bit linear congruential step).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_ >> 11;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

// A listing like the chain's: one compact line, `eligibleEvery` > 0 makes every such order an
// open zero-knowledge-proof order, the rest a mix of statuses, job types and near misses.
std::string makeListing(std::size_t orders, std::size_t eligibleEvery) {
  static const char* const kStatuses[] = {
      "ORDER_STATUS_COMMITTED",
      "ORDER_STATUS_SUBMITTED",
      "ORDER_STATUS_VERIFIED",
      "ORDER_STATUS_PAID",
      "ORDER_STATUS_EXPIRED",
      "ORDER_STATUS_DISPUTED",
      "COMMITTED",
      "VERIFIED",
      "PAID",
      "open",
      "ORDER_STATUS_OPEN ",
  };
  static const char* const kJobs[] = {"JOB_ZK_PROOF", "JOB_INFERENCE", "JOB_TRAINING",
                                      "JOB_RENDER",   "JOB_STORAGE",   "ZK_PROOF"};
  static const char kHex[] = "0123456789abcdef";
  Random random(1);
  std::string out = "{\"orders\":[";
  out.reserve(orders * 200);
  for (std::size_t i = 0; i < orders; ++i) {
    const bool eligible = eligibleEvery > 0 && i % eligibleEvery == 0;
    const char* status = eligible ? "ORDER_STATUS_OPEN" : kStatuses[random.below(11)];
    const char* job = eligible ? "JOB_ZK_PROOF" : kJobs[random.below(6)];
    if (i > 0) out += ',';
    out += "{\"id\":\"";
    out += std::to_string(i + 1);
    out += "\",\"status\":\"";
    out += status;
    out += "\",\"job_type\":\"";
    out += job;
    out += "\",\"spec_hash\":\"";
    for (int d = 0; d < 64; ++d) out += kHex[random.below(16)];
    out += "\",\"bounty_amount\":\"";
    out += std::to_string(1000 + random.below(999000));
    out += "\",\"bounty_denom\":\"nulox\"}";
  }
  out += "]}\n";
  return out;
}

const std::string& tenMegabyteListing() {
  static const std::string listing = makeListing(52000, 3);
  return listing;
}

const std::string& fiftyThousandOrders() {
  static const std::string listing = makeListing(50000, 0);
  return listing;
}

// Bytes allocated during one parse and bytes its result still holds, both per text byte.
struct Footprint {
  std::uint64_t allocated = 0;
  std::int64_t held = 0;
};

template <class Parse>
Footprint measure(Parse&& parse) {
  const std::uint64_t allocatedBefore = allocatedBytes.load(std::memory_order_relaxed);
  const std::int64_t liveBefore = liveBytes.load(std::memory_order_relaxed);
  auto result = parse();
  Footprint footprint{allocatedBytes.load(std::memory_order_relaxed) - allocatedBefore,
                      liveBytes.load(std::memory_order_relaxed) - liveBefore};
  benchmark::DoNotOptimize(result);
  return footprint;
}

void report(benchmark::State& state, const std::string& text, const Footprint& footprint) {
  const auto size = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["text_MB"] = size / 1e6;
  state.counters["allocated_x"] = static_cast<double>(footprint.allocated) / size;
  state.counters["held_x"] = static_cast<double>(footprint.held) / size;
}

auto parseOrdersOf(const std::string& text) {
  return [&text] { return forgeloom::parseOrders(text); };
}

auto parseDomOf(const std::string& text) {
  return [&text] {
    boost::json::error_code ec;
    return boost::json::parse(text, ec);
  };
}

void BM_ParseOrders(benchmark::State& state, const std::string& text) {
  const forgeloom::parsedOrders check = forgeloom::parseOrders(text);
  if (!check.listing) state.SkipWithError("listing did not parse");
  for (auto _ : state) {
    forgeloom::parsedOrders parsed = forgeloom::parseOrders(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["orders"] = static_cast<double>(check.listing ? check.listing->Orders.size() : 0);
  report(state, text, measure(parseOrdersOf(text)));
}

void BM_BoostDomParse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    boost::json::error_code ec;
    boost::json::value value = boost::json::parse(text, ec);
    if (ec) state.SkipWithError("listing did not parse");
    benchmark::DoNotOptimize(value);
  }
  report(state, text, measure(parseDomOf(text)));
}

BENCHMARK_CAPTURE(BM_ParseOrders, listing_10MB, tenMegabyteListing())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BoostDomParse, listing_10MB, tenMegabyteListing())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseOrders, orders_50000_none_eligible, fiftyThousandOrders())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BoostDomParse, orders_50000_none_eligible, fiftyThousandOrders())
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // One parse of each kind first, so that no figure carries the allocator's first growth.
  for (const std::string* text : {&tenMegabyteListing(), &fiftyThousandOrders()}) {
    benchmark::DoNotOptimize(parseOrdersOf(*text)());
    benchmark::DoNotOptimize(parseDomOf(*text)());
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
