#include "worker/pass_status.h"

#include <chrono>

#include "base/overloaded.h"
#include "base/rfc3339.h"

namespace forgeloom {
namespace {

std::string now() {
  return formatRfc3339Utc(std::chrono::system_clock::now());
}

void failed(Status& s, std::string lastError) {
  ++s.Errors;
  s.LastError = std::move(lastError);
}

}  // namespace

void countPassEvent(Status& status, const PassEvent& event) {
  std::visit(Overloaded{
                 [&](const ListingFailed& e) {
                   failed(status, "poll: " + e.message);
                   status.LastPoll = now();
                 },
                 [&](const ListingUnreadable& e) { failed(status, "parse: " + e.message); },
                 [&](const Listed&) {
                   status.LastPoll = now();
                   status.LastError.clear();
                 },
                 [&](const Committing&) { ++status.OrdersSeen; },
                 [&](const CommitFailed& e) { failed(status, "commit: " + e.error.message); },
                 [&](const Committed&) { ++status.Committed; },
                 [&](const SubmitFailed& e) { failed(status, "submit: " + e.error.message); },
                 [&](const Submitted&) { ++status.Submitted; },
                 [&](const Stamped&) {},
                 [&](const Swept& e) {
                   status.EnergyRecorded = e.counters.recorded;
                   status.EnergyFailed = e.counters.failed;
                   status.EnergyLastError = e.counters.lastErr;
                   status.EnergyPending = e.pending;
                 },
             },
             event);
}

}  // namespace forgeloom
