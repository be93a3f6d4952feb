/*
 * Collects chain runs into histograms keyed by command and outcome, and renders them together with
 * the loop's figures as one text. Recording and rendering share the map under a mutex, while the
 * loop's events sit in an object with its own lock. A scrape copies the state first and formats
 * afterwards. The loop's snapshot comes from the caller, so the parts of one exposition may be
 * moments apart.
 */
#include "metrics/registry.h"

#include <algorithm>

namespace forgeloom {
namespace {

// Writes one family per figure from a table, so a new figure needs only a new row. The running
// flag and the last poll stand apart: one is converted from a bool, the other may be absent.
void loopFigures(PrometheusText& text, const MetricsSnapshot& loop) {
  text.family("forgeloom_loop_running", "gauge", "1 while the work loop runs, else 0.");
  text.sample("forgeloom_loop_running", {}, std::int64_t{loop.running ? 1 : 0});
  const struct {
    const char* name;
    const char* type;
    const char* help;
    std::int64_t value;
  } figures[] = {
      {"forgeloom_orders_seen_total", "counter",
       "Eligible orders met by the loop; an order listed in several passes counts in each.",
       loop.ordersSeen},
      {"forgeloom_orders_committed_total", "counter", "Successful commits.", loop.committed},
      {"forgeloom_orders_submitted_total", "counter", "Successful result submits.", loop.submitted},
      {"forgeloom_errors_total", "counter",
       "Failures of the loop: unconfigured passes, failed or unreadable listings, failed commits "
       "and submits.",
       loop.errors},
      {"forgeloom_energy_pending", "gauge",
       "Submitted orders whose energy record waits in the energy store.", loop.energyPending},
      {"forgeloom_energy_recorded_total", "counter",
       "Energy records written to the chain, as the energy state file counts them.",
       loop.energyRecorded},
      {"forgeloom_energy_failed_total", "counter",
       "Energy records given up after their attempts ran out, as the energy state file counts "
       "them.",
       loop.energyFailed},
  };
  for (const auto& figure : figures) {
    text.family(figure.name, figure.type, figure.help);
    text.sample(figure.name, {}, figure.value);
  }
  // Before the first listing the whole family is left out, since a 0 would read as a poll in 1970.
  if (loop.lastPollUnixSeconds) {
    text.family("forgeloom_last_poll_timestamp_seconds", "gauge",
                "Unix time of the latest order listing that failed or was read.");
    text.sample("forgeloom_last_poll_timestamp_seconds", {}, *loop.lastPollUnixSeconds);
  }
}

}  // namespace

// These words become part of the time series' identity; changing one starts a new series. They are
// literals, so the returned view stays valid for the whole run of the program.
std::string_view outcomeLabel(ChainRunOutcome outcome) {
  switch (outcome) {
    case ChainRunOutcome::ok:
      return "ok";
    case ChainRunOutcome::rejected:
      return "rejected";
    case ChainRunOutcome::error:
      return "error";
    case ChainRunOutcome::notStarted:
      return "not_started";
    case ChainRunOutcome::failedInBlock:
      return "failed_in_block";
    case ChainRunOutcome::notFoundYet:
      return "not_found_yet";
    case ChainRunOutcome::unconfirmed:
      return "unconfirmed";
  }
  return "error";
}

// Members are initialized in the order the class declares them, so the clock is read for the start
// time before it is moved into the loop's events. Declaring loopEvents_ earlier would call an
// emptied function.
MetricsRegistry::MetricsRegistry(std::string version, LoopEventMetrics::WallClock now)
    : version_(std::move(version)),
      startedUnixSeconds_(
          std::chrono::floor<std::chrono::seconds>(now()).time_since_epoch().count()),
      loopEvents_(std::make_shared<LoopEventMetrics>(std::move(now))) {}

void MetricsRegistry::observeChainRun(std::string_view command, ChainRunOutcome outcome,
                                      std::chrono::nanoseconds duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  // Finds the first bound not below the duration, so a value equal to a bound falls in that
  // bound's bucket: 0.25 s gives index 4, 0.3 s gives 5. Above 120 s the search ends at index 13,
  // the extra slot that counts has for it.
  const std::size_t bucket = static_cast<std::size_t>(
      std::lower_bound(kChainRunBuckets.begin(), kChainRunBuckets.end(), seconds) -
      kChainRunBuckets.begin());
  // The key holds views, not copies, so the text behind `command` must outlive the registry.
  const RunKey key{command, outcomeLabel(outcome)};
  const std::lock_guard<std::mutex> lock(mu_);
  // The first run of a pair creates its entry with all counts at zero.
  RunHistogram& runs = runs_[key];
  ++runs.counts[bucket];
  // Summing whole nanoseconds keeps the total exact, where adding fractions of a second would
  // gather rounding errors.
  runs.sumNanoseconds += duration.count();
}

std::string MetricsRegistry::render(const MetricsSnapshot& loop) const {
  std::map<RunKey, RunHistogram> runs;
  {
    const std::lock_guard<std::mutex> lock(mu_);
    // Copied under the lock and formatted after it is released, so a slow scrape does not hold up
    // a thread that records a run.
    runs = runs_;
  }
  PrometheusText text;
  text.family("forgeloom_build_info", "gauge", "The version of this build, in its label.");
  text.sample("forgeloom_build_info", {{"version", version_}}, std::int64_t{1});
  text.family("process_start_time_seconds", "gauge", "Unix time the process started.");
  text.sample("process_start_time_seconds", {}, startedUnixSeconds_);
  loopFigures(text, loop);
  renderLoopEventFigures(text, loopEvents_->figures(), loop.running);
  const std::string_view runName = "forgeloom_chain_run_duration_seconds";
  text.family(runName, "histogram",
              "Runs of the chain program by command and outcome, and how long each took.");
  const std::vector<double> bounds(kChainRunBuckets.begin(), kChainRunBuckets.end());
  // The map is sorted, so series keep the same order from scrape to scrape. With no runs yet, only
  // the family's two header lines appear.
  for (const auto& [key, histogram] : runs) {
    HistogramCounts observed;
    observed.counts.assign(histogram.counts.begin(), histogram.counts.end());
    // Converted to seconds only here, to match the unit of the bounds: 1,500,000,000 ns becomes
    // 1.5.
    observed.sum =
        std::chrono::duration<double>(std::chrono::nanoseconds(histogram.sumNanoseconds)).count();
    text.histogram(runName, {{"command", key.first}, {"outcome", key.second}}, bounds, observed);
  }
  return text.text();
}

}  // namespace forgeloom
