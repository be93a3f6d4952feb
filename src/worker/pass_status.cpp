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
                 // Every listing that ran moves the last poll, whatever it gave.
                 [&](const ListingFailed& e) {
                   failed(status, "poll: " + e.message);
                   status.LastPoll = now;
                 },
                 [&](const ListingUnreadable& e) {
                   failed(status, "parse: " + e.message);
                   status.LastPoll = now;
                 },
                 [&](const Listed&) {
                   status.LastPoll = now;
                   status.LastError.clear();
                 },
                 [&](const Committing&) { ++status.OrdersSeen; },
                 [&](const CommitFailed& e) { failed(status, "commit: " + e.error.message); },
                 [&](const Committed&) { ++status.Committed; },
                 [&](const SubmitFailed& e) { failed(status, "submit: " + e.error.message); },
                 [&](const Submitted&) { ++status.Submitted; },
                 [&](const auto&) {},
             },
             event);
}

}  // namespace forgeloom
