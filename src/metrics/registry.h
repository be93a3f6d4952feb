#pragma once
// The metrics both commands serve: the build's version, the work loop's figures and a histogram
// of chain program runs by command and outcome. The registry owns what it counts itself (the
// chain runs); the loop's figures live where the loop keeps them, and the caller hands a copy in
// for each scrape.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/loop_event_metrics.h"
#include "metrics/prometheus_text.h"

namespace forgeloom {

// The work loop's figures at one moment.
struct MetricsSnapshot {
  bool running = false;
  std::int64_t ordersSeen = 0;
  std::int64_t committed = 0;
  std::int64_t submitted = 0;
  std::int64_t errors = 0;
  std::int64_t energyPending = 0;
  std::int64_t energyRecorded = 0;
  std::int64_t energyFailed = 0;
  std::optional<std::int64_t> lastPollUnixSeconds;  // none before the first listing
};

// How one run of the chain program ended: with exit status 0 and no rejection; as a transaction
// the chain refused at its admission check; with another failure of a program that did start
// (an exit status, a kill at the time limit, an output too large); or without the program
// starting at all (not found, or its arguments refused).
// An admitted transaction counts by what its block made of it: ok, failedInBlock, or unconfirmed
// when its block was not seen in time.
// A "query tx" run tells what it said of the transaction asked about: in a block with code 0
// (ok), in a block that failed it (failedInBlock), in none yet (notFoundYet: not an error),
// nothing about it though the run worked (unconfirmed: an unreadable reply, another hash).
enum class ChainRunOutcome {
  ok,
  rejected,
  error,
  notStarted,
  failedInBlock,
  notFoundYet,
  unconfirmed
};

std::string_view outcomeLabel(ChainRunOutcome outcome);

// Upper bounds, in seconds, of the chain run duration buckets: from a quick query to the run's
// time limit of two minutes.
inline constexpr std::array<double, 13> kChainRunBuckets = {0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1,
                                                            2.5,  5,     10,   30,  60,   120};

class MetricsRegistry {
 public:
  // `now` is the wall clock of the process's start time (read here) and of the loop's passes.
  explicit MetricsRegistry(
      std::string version,
      LoopEventMetrics::WallClock now = [] { return std::chrono::system_clock::now(); });

  // What the loop tells the registry: its events, passes, refused starts and stops.
  std::shared_ptr<LoopObserver> loopObserver() const { return loopEvents_; }

  // Safe from any thread.
  // `command` is the run's "command" label (ChainCommand::label): one of a small fixed set, never
  // a value the run passed.
  void observeChainRun(std::string_view command, ChainRunOutcome outcome,
                       std::chrono::nanoseconds duration);

  // The whole exposition in the text format. Safe from any thread.
  std::string render(const MetricsSnapshot& loop) const;

 private:
  struct RunHistogram {
    std::array<std::uint64_t, kChainRunBuckets.size() + 1> counts{};
    std::int64_t sumNanoseconds = 0;
  };
  using RunKey = std::pair<std::string_view, std::string_view>;  // command, outcome

  const std::string version_;
  const std::int64_t startedUnixSeconds_;
  const std::shared_ptr<LoopEventMetrics> loopEvents_;
  mutable std::mutex mu_;
  std::map<RunKey, RunHistogram> runs_;  // under mu_
};

}  // namespace forgeloom
