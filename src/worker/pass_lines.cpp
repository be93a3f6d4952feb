#include "worker/pass_lines.h"

#include "base/overloaded.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace forgeloom {
namespace {

using Lines = std::vector<std::string>;

std::string bounty(const jsonOrder& order) {
  return "(bounty " + order.BountyAmount + order.BountyDenom + ")";
}

// A transaction whose block could not be seen counts as taken; its line says it is unconfirmed.
std::string unconfirmedNote(const Unconfirmed& unconfirmed) {
  return unconfirmed ? " (not confirmed in a block: " + *unconfirmed + ")" : "";
}

std::string submittedResult(const Submitted& e) {
  return "submitted result " + e.digest.substr(0, 8) + "\u2026 for order " + e.order.Id +
         unconfirmedNote(e.unconfirmed);
}

Lines committedLines(const Committed& e) {
  if (!e.unconfirmed) return {};
  return {"committed to order " + e.order.Id + unconfirmedNote(e.unconfirmed)};
}

// The stamp's lines; `pendingLine` is the mode's own line for an entry now pending.
Lines stampLines(const Stamped& e, std::string pendingLine) {
  switch (e.outcome.kind) {
    case StampOutcome::Kind::badId:
      return {"energy: bad order id " + quoteGo(e.order.Id) + "; not stamped"};
    case StampOutcome::Kind::noAddress:
      return {"energy: cannot resolve worker address; order " + e.order.Id + " not stamped"};
    case StampOutcome::Kind::pending:
      break;
  }
  return {std::move(pendingLine)};
}

Lines sweepLines(const Swept& e) {
  Lines lines;
  if (e.settled.recorded > 0 || e.settled.failed > 0) {
    std::string line = "energy sweep: " + std::to_string(e.settled.recorded) + " recorded, " +
                       std::to_string(e.settled.failed) + " failed";
    if (e.settled.unconfirmed > 0) {
      line += " (" + std::to_string(e.settled.unconfirmed) + " not confirmed in a block)";
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The state file could not be written: the operator must hear that what was reported lives in
// memory only, or a restart would lose it unannounced; and hear once that it is safe again.
Lines saveLines(const StateNotSaved& e) {
  return {"energy: state not saved: " + e.error.message};
}
Lines saveLines(const StateSavedAgain&) {
  return {"energy: state saved again"};
}

constexpr std::size_t kRawShown = 300;  // runes of a page that could not be decoded

}  // namespace

std::vector<std::string> consoleLines(const PassEvent& event) {
  return std::visit(
      Overloaded{
          [](const ListingFailed& e) -> Lines { return {"poll error: " + e.message}; },
          [](const ListingUnreadable& e) -> Lines {
            return {"parse error: " + e.message + " (raw: " + truncateRunes(e.raw, kRawShown) +
                    ")"};
          },
          [](const Committing& e) -> Lines {
            return {"\u2192 committing to order " + e.order.Id + " " + bounty(e.order)};
          },
          [](const CommitFailed& e) -> Lines { return {"commit failed: " + e.error.message}; },
          [](const Committed& e) { return committedLines(e); },
          [](const SubmitFailed& e) -> Lines { return {"submit failed: " + e.error.message}; },
          [](const Submitted& e) -> Lines { return {"\u2713 " + submittedResult(e)}; },
          [](const Stamped& e) {
            return stampLines(e, "\u23f3 energy pending for order " + e.order.Id + " (" +
                                     e.outcome.sampleJSON + " sample)");
          },
          [](const Swept& e) { return sweepLines(e); },
          [](const StateNotSaved& e) { return saveLines(e); },
          [](const StateSavedAgain& e) { return saveLines(e); },
          [](const auto&) { return Lines{}; },
      },
      event);
}

std::vector<std::string> feedLines(const PassEvent& event) {
  return std::visit(Overloaded{
                        [](const Committing& e) -> Lines {
                          return {"committing order " + e.order.Id + " " + bounty(e.order)};
                        },
                        [](const Committed& e) { return committedLines(e); },
                        [](const Submitted& e) -> Lines { return {submittedResult(e)}; },
                        [](const Stamped& e) {
                          return stampLines(e, "\u23f3 energy pending for order " + e.order.Id);
                        },
                        [](const Swept& e) { return sweepLines(e); },
                        [](const StateNotSaved& e) { return saveLines(e); },
                        [](const StateSavedAgain& e) { return saveLines(e); },
                        // Failures reach serve's status as its last error, not its feed.
                        [](const auto&) { return Lines{}; },
                    },
                    event);
}

}  // namespace forgeloom
