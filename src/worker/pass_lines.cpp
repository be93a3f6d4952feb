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

std::string submittedResult(const Submitted& e) {
  return "submitted result " + e.digest.substr(0, 8) + "\u2026 for order " + e.order.Id;
}

// A transaction the chain admitted but whose block could not be seen gets a line of its own,
// after the step's own line (the commit has none), so that every written line stays as it is.
std::string unconfirmedLine(const char* what, const std::string& orderId,
                            const std::string& reason) {
  return std::string(what) + " for order " + orderId + " not confirmed in a block: " + reason;
}

Lines committedLines(const Committed& e) {
  if (!e.unconfirmed) return {};
  return {unconfirmedLine("commit", e.order.Id, *e.unconfirmed)};
}

// An unconfirmed submit has not taken: it gets its own line instead of the written one.
Lines submittedLines(std::string written, const Submitted& e) {
  if (e.unconfirmed) return {unconfirmedLine("submit", e.order.Id, *e.unconfirmed)};
  return {std::move(written)};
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

// "commit for order 5 confirmed in block 9 (tx HASH)": the step kept unconfirmed, and what the
// chain has now said of it.
Lines resolvedLines(const TxResolved& e) {
  std::string step = e.tx.operation;
  if (step == "work commit-work") step = "commit";
  if (step == "work submit-result") step = "submit";
  std::string line = step + " for order " + e.tx.orderId + " ";
  switch (e.answer.kind) {
    case KeptAnswer::Kind::tookInBlock:
      line += "confirmed in block " + std::to_string(e.answer.height);
      break;
    case KeptAnswer::Kind::failedInBlock:
      line += "failed in block " + std::to_string(e.answer.height);
      break;
    case KeptAnswer::Kind::overtaken:
      line += "will never be in a block";
      break;
    case KeptAnswer::Kind::stillOpen:
      return {};
  }
  return {line + " (tx " + e.tx.hash + ")"};
}

Lines sweepLines(const Swept& e) {
  Lines lines;
  if (e.settled.recorded > 0 || e.settled.failed > 0) {
    lines.push_back("energy sweep: " + std::to_string(e.settled.recorded) + " recorded, " +
                    std::to_string(e.settled.failed) + " failed");
  }
  for (const UnconfirmedRecord& record : e.settled.unconfirmed) {
    lines.push_back(
        unconfirmedLine("energy record", std::to_string(record.orderID), record.reason));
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
          [](const Submitted& e) { return submittedLines("\u2713 " + submittedResult(e), e); },
          [](const Stamped& e) {
            return stampLines(e, "\u23f3 energy pending for order " + e.order.Id + " (" +
                                     e.outcome.sampleJSON + " sample)");
          },
          [](const TxResolved& e) { return resolvedLines(e); },
          [](const Swept& e) { return sweepLines(e); },
          [](const StateNotSaved& e) { return saveLines(e); },
          [](const StateSavedAgain& e) { return saveLines(e); },
          // A listing read says nothing until its orders do; a stopped pass says nothing either.
          [](const Listed&) { return Lines{}; },
          [](const PassStopped&) { return Lines{}; },
      },
      event);
}

std::vector<std::string> feedLines(const PassEvent& event) {
  return std::visit(Overloaded{
                        [](const Committing& e) -> Lines {
                          return {"committing order " + e.order.Id + " " + bounty(e.order)};
                        },
                        [](const Committed& e) { return committedLines(e); },
                        [](const Submitted& e) { return submittedLines(submittedResult(e), e); },
                        [](const Stamped& e) {
                          return stampLines(e, "\u23f3 energy pending for order " + e.order.Id);
                        },
                        [](const TxResolved& e) { return resolvedLines(e); },
                        [](const Swept& e) { return sweepLines(e); },
                        [](const StateNotSaved& e) { return saveLines(e); },
                        [](const StateSavedAgain& e) { return saveLines(e); },
                        // Failures reach serve's status as its last error, not its feed.
                        [](const ListingFailed&) { return Lines{}; },
                        [](const ListingUnreadable&) { return Lines{}; },
                        [](const CommitFailed&) { return Lines{}; },
                        [](const SubmitFailed&) { return Lines{}; },
                        [](const Listed&) { return Lines{}; },
                        [](const PassStopped&) { return Lines{}; },
                    },
                    event);
}

}  // namespace forgeloom
