/*
 * Turns the events of the loop's passes into running figures and writes them out as Prometheus
 * text. Events add to the counters and set two per-pass flags, which the end of the pass reads and
 * then clears, so it has to be reported after that pass's events. One mutex guards the figures and
 * the flags; a reader gets a copy taken under it, and rendering works on such a copy without the
 * lock. Whether the loop runs is not kept here: the renderer's caller says so.
 */
#include "metrics/loop_event_metrics.h"

#include <utility>

#include "base/overloaded.h"
#include "chain/tx_confirm.h"

namespace forgeloom {
namespace {

// Takes no lock itself: event() calls it with the mutex already held, and locking again would
// deadlock.
void countSave(LoopEventFigures& figures, const MaybeError& persistError) {
  if (persistError) ++figures.stateSaveFailures;
}

std::string_view stopReasonLabel(LoopStopReason reason) {
  switch (reason) {
    case LoopStopReason::notStarted:
      return "not_started";
    case LoopStopReason::stopped:
      return "stopped";
    case LoopStopReason::startRefused:
      return "start_refused";
  }
  // Reached only by a value outside the three cases; it keeps the function from running off its
  // end.
  return "not_started";
}

// Announces the family once, then writes one sample per pair, zeros included, so a series exists
// before its first count. The pair {"read", 3} under the label "outcome" becomes a sample with
// outcome="read" and the value 3.
void labelledCounter(PrometheusText& text, std::string_view name, std::string_view help,
                     std::string_view label,
                     std::initializer_list<std::pair<std::string_view, std::int64_t>> values) {
  text.family(name, "counter", help);
  for (const auto& [value, count] : values) text.sample(name, {{label, value}}, count);
}

}  // namespace

LoopEventMetrics::LoopEventMetrics(WallClock now) : now_(std::move(now)) {}

void LoopEventMetrics::event(const PassEvent& event) {
  const std::lock_guard<std::mutex> lock(mu_);
  LoopEventFigures& f = figures_;
  // The visitor has no catch-all and must accept each type an event can hold, which is why events
  // that change no figure still have an empty handler.
  std::visit(Overloaded{
                 [&](const ListingFailed&) { ++f.listingsFailed; },
                 [&](const ListingUnreadable&) { ++f.listingsUnreadable; },
                 [&](const Listed&) {
                   ++f.listingsRead;
                   // Remembered until the pass ends: a listing alone does not make the pass
                   // successful, as a stop may still cut it short.
                   listedInPass_ = true;
                 },
                 [&](const CommitFailed& e) {
                   // Other commit failures leave this counter alone, since it covers only
                   // transactions that failed in their block.
                   if (failedInItsBlock(e.error)) ++f.commitsFailedInBlock;
                 },
                 [&](const Committed& e) {
                   if (e.unconfirmed) ++f.commitsUnconfirmed;
                 },
                 [&](const SubmitFailed& e) {
                   if (failedInItsBlock(e.error)) ++f.submitsFailedInBlock;
                 },
                 [&](const Submitted& e) {
                   if (e.unconfirmed) ++f.submitsUnconfirmed;
                 },
                 [&](const Stamped& e) { countSave(f, e.outcome.persistError); },
                 [&](const LostRace& e) {
                   ++f.lostRaces;
                   f.lostRaceFees += e.feesSpent;
                 },
                 [&](const Swept& e) {
                   // One sweep can add several: with three unconfirmed records the counter rises
                   // by 3, while a failed save in the same sweep adds just 1.
                   f.recordsUnconfirmed += static_cast<std::int64_t>(e.settled.unconfirmed.size());
                   countSave(f, e.settled.persistError);
                 },
                 [&](const PassStopped&) { stoppedInPass_ = true; },
                 [&](const StateNotSaved&) { f.stateUnsaved = true; },
                 [&](const StateSavedAgain&) { f.stateUnsaved = false; },
                 [&](const Committing&) {},
                 [&](const TxResolved&) {},
             },
             event);
}

void LoopEventMetrics::passBegan() {
  const std::lock_guard<std::mutex> lock(mu_);
  figures_.passInProgress = true;
}

void LoopEventMetrics::passEnded(std::chrono::nanoseconds pause) {
  // The clock is read before the lock is taken, so the caller's function never runs with the mutex
  // held.
  const auto now = now_();
  const std::lock_guard<std::mutex> lock(mu_);
  figures_.passInProgress = false;
  // If the listing was not read or the pass was stopped, the earlier timestamp stays, so its age
  // shows how long ago a pass last succeeded.
  if (listedInPass_ && !stoppedInPass_) {
    // Rounds down to whole seconds: 12.9 s after the epoch gives 12.
    figures_.lastSuccessfulPassUnixSeconds =
        std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  }
  // Both flags are cleared here and not when a pass begins; left set, they would carry over into
  // the verdict on the next pass.
  listedInPass_ = false;
  stoppedInPass_ = false;
  // Fractions of a second are kept: a pause of 1500 ms gives 1.5.
  figures_.pollIntervalSeconds = std::chrono::duration<double>(pause).count();
}

void LoopEventMetrics::startRefused() {
  const std::lock_guard<std::mutex> lock(mu_);
  figures_.stopReason = LoopStopReason::startRefused;
}

void LoopEventMetrics::stopped() {
  const std::lock_guard<std::mutex> lock(mu_);
  figures_.stopReason = LoopStopReason::stopped;
}

LoopEventFigures LoopEventMetrics::figures() const {
  const std::lock_guard<std::mutex> lock(mu_);
  return figures_;
}

void renderLoopEventFigures(PrometheusText& text, const LoopEventFigures& f, bool running) {
  labelledCounter(text, "forgeloom_listings_total",
                  "Order listings by how they ended: read whole, a run failed, a page unreadable.",
                  "outcome",
                  {{"read", f.listingsRead},
                   {"failed", f.listingsFailed},
                   {"unreadable", f.listingsUnreadable}});
  labelledCounter(text, "forgeloom_transactions_failed_in_block_total",
                  "Transactions the chain admitted that then failed in their block, by operation "
                  "(a commit that lost its order to another provider is one).",
                  "operation",
                  {{"commit", f.commitsFailedInBlock}, {"submit", f.submitsFailedInBlock}});
  labelledCounter(text, "forgeloom_transactions_unconfirmed_total",
                  "Transactions the chain admitted whose block was not seen in time, by operation; "
                  "they count once a later pass sees them in a block.",
                  "operation",
                  {{"commit", f.commitsUnconfirmed},
                   {"submit", f.submitsUnconfirmed},
                   {"record", f.recordsUnconfirmed}});
  text.family("forgeloom_lost_races_total", "counter",
              "Orders another worker took after the pipelined pass had sent their commit and "
              "submit.");
  text.sample("forgeloom_lost_races_total", {}, f.lostRaces);
  text.family("forgeloom_lost_race_fees_total", "counter",
              "Transaction fees those orders cost: one per transaction the chain admitted.");
  text.sample("forgeloom_lost_race_fees_total", {}, f.lostRaceFees);
  text.family("forgeloom_energy_state_save_failures_total", "counter",
              "Stamps and sweeps that could not write the energy state file.");
  text.sample("forgeloom_energy_state_save_failures_total", {}, f.stateSaveFailures);
  text.family("forgeloom_energy_state_unsaved", "gauge",
              "1 while the energy state file lacks the latest state (a save failed and none has "
              "worked since), else 0.");
  text.sample("forgeloom_energy_state_unsaved", {}, std::int64_t{f.stateUnsaved ? 1 : 0});
  text.family("forgeloom_last_successful_pass_timestamp_seconds", "gauge",
              "Unix time of the end of the latest pass that read its listing and was not cut "
              "short by a stop; 0 before the first.");
  text.sample("forgeloom_last_successful_pass_timestamp_seconds", {},
              f.lastSuccessfulPassUnixSeconds.value_or(0));
  // Before the first pass has ended there is no pause to report, so the whole family is left out
  // rather than shown as 0.
  if (f.pollIntervalSeconds) {
    text.family("forgeloom_poll_interval_seconds", "gauge",
                "The pause the loop waits after a pass, as in force at the latest pass.");
    text.sample("forgeloom_poll_interval_seconds", {}, *f.pollIntervalSeconds);
  }
  text.family("forgeloom_pass_in_progress", "gauge",
              "1 while a pass (listing, order cycles, sweep) is in progress, the one a Stop lets "
              "finish included; else 0.");
  text.sample("forgeloom_pass_in_progress", {}, std::int64_t{f.passInProgress ? 1 : 0});
  text.family("forgeloom_loop_stop_reason", "gauge",
              "1 for the reason the loop does not run (not started, stopped, start refused); all "
              "0 while it runs.");
  for (const LoopStopReason reason :
       {LoopStopReason::notStarted, LoopStopReason::stopped, LoopStopReason::startRefused}) {
    // The stored reason is not reset when passes run again, so the running flag has to mask it.
    // After a stop, "stopped" is 1 and the other two are 0; once running, all three are 0.
    const bool current = !running && reason == f.stopReason;
    text.sample("forgeloom_loop_stop_reason", {{"reason", stopReasonLabel(reason)}},
                std::int64_t{current ? 1 : 0});
  }
}

}  // namespace forgeloom
