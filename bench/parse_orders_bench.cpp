// Order listing decoding: parseOrders (binds straight into the records) beside Boost.JSON's
// DOM parse of the same text, on generated listings of the shape the chain prints.
//
// With FASTCHAIN naming the instant stand-in chain program (peers/bin/fastchain), the whole
// pass is measured too: the 50,000-order listing run through newRunner and parsed, next to the
// runner alone and the bare floor (posix_spawn, read and discard, wait). Without it those
// cases are skipped.

#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "chain/order_listing.h"
#include "chain/orders.h"
#include "chain/runner.h"
#include "platform/memory.h"

extern char** environ;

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

// Listings of 520, 5,200 and 52,000 orders (10 MB; a third eligible), for how the cost grows.
const std::string& scaledListing(std::int64_t orders) {
  static std::map<std::int64_t, std::string> listings;
  auto found = listings.find(orders);
  if (found == listings.end()) {
    found = listings.emplace(orders, makeListing(static_cast<std::size_t>(orders), 3)).first;
  }
  return found->second;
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
  const forgeloom::ParsedOrders check = forgeloom::parseOrders(text);
  if (!check.listing) state.SkipWithError("listing did not parse");
  for (auto _ : state) {
    forgeloom::ParsedOrders parsed = forgeloom::parseOrders(text);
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

void BM_ParseOrdersScaled(benchmark::State& state) {
  BM_ParseOrders(state, scaledListing(state.range(0)));
}

void BM_BoostDomParseScaled(benchmark::State& state) {
  BM_BoostDomParse(state, scaledListing(state.range(0)));
}

// --- the whole pass against the stand-in chain program ------------------------------------

// A directory holding the stand-in as "velmorad", the whole PATH for the run, and the listing
// it prints.
class FastChain {
 public:
  FastChain() {
    const char* program = std::getenv("FASTCHAIN");
    if (program == nullptr || *program == '\0') return;
    std::string pattern = (std::filesystem::temp_directory_path() / "parse-bench-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    program_ = dir_ / "velmorad";
    std::filesystem::copy_file(program, program_);
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    const std::filesystem::path listing = dir_ / "listing.json";
    std::ofstream(listing, std::ios::binary) << fiftyThousandOrders();
    if (const char* path = std::getenv("PATH")) oldPath_ = path;
    setenv("PATH", dir_.c_str(), 1);
    setenv("FASTCHAIN_LISTING", listing.c_str(), 1);
  }
  FastChain(const FastChain&) = delete;
  FastChain& operator=(const FastChain&) = delete;
  ~FastChain() {
    if (dir_.empty()) return;
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("FASTCHAIN_LISTING");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  bool ready() const { return !dir_.empty(); }
  const std::filesystem::path& program() const { return program_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path program_;
  std::string oldPath_;
};

// The least any listing run costs: spawn, read the pipe to its end into one reused buffer,
// wait. The same arguments as the runner passes.
std::size_t bareListingRun(const std::string& program) {
  std::vector<std::string> args = {"velmorad", "query",      "work",      "orders",   "--node",
                                   "n",        "--chain-id", "velmora-1", "--output", "json"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) std::abort();
  static char buffer[1 << 16];
  std::size_t total = 0;
  for (;;) {
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return total;
}

void BM_BareListingRun(benchmark::State& state) {
  const FastChain chain;
  if (!chain.ready()) return state.SkipWithError("set FASTCHAIN to the stand-in chain program");
  for (auto _ : state) {
    if (bareListingRun(chain.program()) != fiftyThousandOrders().size()) {
      return state.SkipWithError("short listing");
    }
  }
}

void BM_RunnerListing(benchmark::State& state) {
  const FastChain chain;
  if (!chain.ready()) return state.SkipWithError("set FASTCHAIN to the stand-in chain program");
  const forgeloom::runnerFunc run = forgeloom::newRunner({"/home/w", "n", "velmora-1"});
  for (auto _ : state) {
    forgeloom::RunOutput listing = run(forgeloom::ChainCommand::listOrders());
    if (listing.error || listing.output.size() != fiftyThousandOrders().size()) {
      return state.SkipWithError("listing run failed");
    }
    benchmark::DoNotOptimize(listing);
  }
}

// One pass of the run loop over the listing, as far as it concerns every order: the listing
// run, the parse and the eligibility test (none is eligible, so no transaction follows), each
// listing read into the memory of the one before, as the loop's passes do.
void BM_ListingPass(benchmark::State& state) {
  const FastChain chain;
  if (!chain.ready()) return state.SkipWithError("set FASTCHAIN to the stand-in chain program");
  const forgeloom::runnerFunc run = forgeloom::newRunner({"/home/w", "n", "velmora-1"});
  std::vector<forgeloom::jsonOrder> memory;
  forgeloom::ListingWalk walk;
  walk.memory = &memory;
  for (auto _ : state) {
    forgeloom::OrderListing listed = forgeloom::listOrders(run, walk);
    if (!listed.listing) return state.SkipWithError("pass failed");
    std::size_t eligible = 0;
    for (const forgeloom::jsonOrder& order : listed.listing->Orders) {
      eligible += forgeloom::isOpenZK(order) ? 1 : 0;
    }
    benchmark::DoNotOptimize(eligible);
    memory = std::move(listed.listing->Orders);
  }
}

BENCHMARK_CAPTURE(BM_ParseOrders, orders_50000_none_eligible, fiftyThousandOrders())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BoostDomParse, orders_50000_none_eligible, fiftyThousandOrders())
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOrdersScaled)->Arg(520)->Arg(5200)->Arg(52000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoostDomParseScaled)->Arg(520)->Arg(5200)->Arg(52000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareListingRun)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunnerListing)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingPass)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // As the program does at start: freed memory stays for the next pass.
  forgeloom::platform::retainFreedMemory();
  // One parse of each kind first, so that no figure carries the allocator's first growth.
  for (const std::string* text : {&scaledListing(52000), &fiftyThousandOrders()}) {
    benchmark::DoNotOptimize(parseOrdersOf(*text)());
    benchmark::DoNotOptimize(parseDomOf(*text)());
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
