// A paged listing against the same listing in one answer: the pass's own cost of reading the
// whole listing (runs, decoding, merging the pages) and testing every order for eligibility,
// each listing read into the memory of the one before, as the loop's passes do.
// The chain is an in-process runner handing out canned pages, so no child process is counted:
// what is left is forgeloom's own work. 50,000 orders, in pages of 1,000 (the node holds each
// page to 1,000 whatever limit is asked) against one answer of all of them.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chain/order_listing.h"
#include "chain/orders.h"

namespace forgeloom {
namespace {

constexpr std::size_t kOrders = 50000;
constexpr std::size_t kPageSize = 1000;

std::string orderText(std::size_t id) {
  const char* status = id % 3 == 0 ? "ORDER_STATUS_OPEN" : "ORDER_STATUS_PAID";
  const char* job = id % 2 == 0 ? "JOB_ZK_PROOF" : "JOB_INFERENCE";
  return R"({"id":")" + std::to_string(id) + R"(","status":")" + status + R"(","job_type":")" +
         job +
         R"(","spec_hash":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
         R"("bounty_amount":")" +
         std::to_string(100000 + id % 5000) +
         R"(","bounty_denom":"nulox","worker":"velmora1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"})";
}

// The key of the page that starts at an id as a node prints it: the id's eight big-endian bytes
// in base64. Each page names a key of its own; a walk that is handed the same key twice stops.
std::string pageKey(std::uint64_t id) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned char bytes[9] = {};
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(id >> (56 - 8 * i));
  std::string key;
  for (int i = 0; i < 9; i += 3) {
    const unsigned group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) key += kDigits[(group >> shift) & 63];
  }
  key.back() = '=';  // eight bytes fill eleven digits and one pad
  return key;
}

// Orders [from, to) as one answer, naming a next page when more follow.
std::string pageText(std::size_t from, std::size_t to) {
  std::string out = R"({"orders":[)";
  for (std::size_t id = from; id < to; ++id) out += (id > from ? "," : "") + orderText(id + 1);
  out += R"(],"pagination":{"next_key":)";
  out += to < kOrders ? "\"" + pageKey(to + 1) + "\"" : "null";
  out += R"(,"total":"0"}})";
  out += "\n";
  return out;
}

std::size_t offsetOf(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "--offset") return std::stoul(words[i + 1]);
  }
  return 0;
}

std::size_t eligibleIn(const jsonOrders& listing) {
  std::size_t eligible = 0;
  for (const jsonOrder& order : listing.Orders) eligible += isOpenZK(order) ? 1 : 0;
  return eligible;
}

// As a loop's passes run: each listing is read into the memory of the one before.
void runPass(benchmark::State& state, const runnerFunc& chain) {
  std::vector<jsonOrder> memory;
  ListingWalk walk;
  walk.memory = &memory;
  for (auto _ : state) {
    OrderListing listed = listOrders(chain, walk);
    if (!listed.listing || listed.listing->Orders.size() != kOrders) {
      state.SkipWithError(("the listing was not read whole: " + listed.message).c_str());
      return;
    }
    benchmark::DoNotOptimize(eligibleIn(*listed.listing));
    memory = std::move(listed.listing->Orders);
  }
}

void BM_PassOneAnswer(benchmark::State& state) {
  const RunOutput whole{pageText(0, kOrders), std::nullopt, std::nullopt};
  runPass(state, [&whole](const ChainCommand&) { return whole; });
}
BENCHMARK(BM_PassOneAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PassPagesOf1000(benchmark::State& state) {
  std::vector<RunOutput> pages;
  for (std::size_t from = 0; from < kOrders; from += kPageSize) {
    pages.push_back(RunOutput{pageText(from, from + kPageSize), std::nullopt, std::nullopt});
  }
  // A run hands back a copy of its page, as a run hands back a fresh output.
  runPass(state, [&pages](const ChainCommand& command) {
    return pages[offsetOf(command.words()) / kPageSize];
  });
}
BENCHMARK(BM_PassPagesOf1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace forgeloom

BENCHMARK_MAIN();
