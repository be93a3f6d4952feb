#include "worker/pass_status.h"

#include "base/overloaded.h"

namespace forgeloom {
namespace {

void failed(Status& s, std::string lastError) {
  ++s.Errors;
  s.LastError = std::move(lastError);
}

}  // namespace

void countPassEvent(Status& status, const PassEvent& event,
                    std::chrono::system_clock::time_point now) {
  std::visit(Overloaded{
                 // A listing run that failed moves the last poll; one that ran but could not be
                 // read leaves it where the last readable one put it.
                 [&](const ListingFailed& e) {
                   failed(status, "poll: " + e.message);
                   status.LastPoll = now;
                 },
                 [&](const ListingUnreadable& e) { failed(status, "parse: " + e.message); },
                 [&](const Listed&) {
                   status.LastPoll = now;
                   status.LastError.clear();
                 },
                 [&](const Committing&) { ++status.OrdersSeen; },
                 [&](const CommitFailed& e) { failed(status, "commit: " + e.error.message); },
                 // An unconfirmed step counts once the chain answers (TxResolved's step).
                 [&](const Committed& e) {
                   if (e.unconfirmed) {
                     ++status.TxUnconfirmed;
                   } else {
                     ++status.Committed;
                   }
                 },
                 [&](const SubmitFailed& e) { failed(status, "submit: " + e.error.message); },
                 [&](const Submitted& e) {
                   if (e.unconfirmed) {
                     ++status.TxUnconfirmed;
                   } else {
                     ++status.Submitted;
                   }
                 },
                 [&](const Swept& e) {
                   status.TxUnconfirmed += static_cast<std::int64_t>(e.settled.unconfirmed.size());
                 },
                 // These change no figure of the status (its energy figures are read from the
                 // store whenever the status is read).
                 [](const Stamped&) {},
                 // Counted by the step's own events that follow it.
                 [](const TxResolved&) {},
                 [](const PassStopped&) {},
                 [](const StateNotSaved&) {},
                 [](const StateSavedAgain&) {},
             },
             event);
}

}  // namespace forgeloom
