#pragma once
// What one work pass tells its loop, one type per event, in the order they come: the listing
// failed or could not be read, or was read; for each worked order committing, commit failed or
// committed, submit failed or submitted, stamped; after the orders, the energy sweep; a pass
// that a stop ended early says so last. The loop adds what the pass cannot know alone: the
// state file's save failing or working again. The loops give them their own words (pass_lines)
// and count them into their status (pass_status).

#include <functional>
#include <string>
#include <variant>

#include "base/error.h"
#include "chain/fill_order.h"
#include "chain/orders.h"
#include "chain/tx_confirm.h"
#include "chain/tx_ledger.h"
#include "energy/energy_recorder.h"
#include "energy/settlement.h"
#include "energy/stamp_energy.h"

namespace forgeloom {

// A run of the listing failed, on its first page or a later one: a poll error.
struct ListingFailed {
  std::string message;
};
// A page of the listing could not be decoded: a parse error, with that page's output.
struct ListingUnreadable {
  std::string message;
  std::string raw;
};
// The whole listing was read.
struct Listed {};

struct Committing {
  const jsonOrder& order;
};
struct CommitFailed {
  const jsonOrder& order;
  const Error& error;
};
// A commit that failed in its block is a CommitFailed; one whose block could not be seen in
// time carries the reason in `unconfirmed`, counts as nothing yet and ends the order's cycle.
struct Committed {
  const jsonOrder& order;
  const Unconfirmed& unconfirmed;
};
struct SubmitFailed {
  const jsonOrder& order;
  const Error& error;
};
// As for the commit: a submit that failed in its block is a SubmitFailed and is not stamped, nor
// is one whose block could not be seen (`unconfirmed`).
struct Submitted {
  const jsonOrder& order;
  const std::string& digest;
  const Unconfirmed& unconfirmed;
};
// A submitted order's energy stamp, when energy recording is on.
struct Stamped {
  const jsonOrder& order;
  const StampOutcome& outcome;
};
// A transaction kept unconfirmed in an earlier pass that the chain has now answered for: it took
// in block `height`, failed there, or can never be included (see chain/tx_ledger.h). The step's
// own events follow it (a commit that took is Committed and its order's cycle goes on with the
// submit; a failure is a CommitFailed or SubmitFailed, counted as such).
struct TxResolved {
  const KeptTx& tx;
  const KeptAnswer& answer;
};
// The sweep of the pending entries against the listing.
struct Swept {
  const SweepResult& settled;
};
// A stop was given: the pass ended before its next page, order or sweep.
struct PassStopped {};

// In the pipelined pass: the order's commit failed in its block, another worker having taken
// the order first, and its submit went out beside it. `feesSpent` is how many transactions of
// the order the chain admitted (each paid `fees`); nothing more is spent on the order.
struct LostRace {
  const jsonOrder& order;
  int feesSpent;
  const std::string& fees;
};

// Told by the loop, not the pass, when the outcome of the state file's saves changes: a save
// failed with an error not told since the last success, or a save worked after one that failed.
struct StateNotSaved {
  const Error& error;
};
struct StateSavedAgain {};

// The events refer to the pass's own data: a sink reads them while it is called and keeps
// copies of what it needs.
using PassEvent = std::variant<ListingFailed, ListingUnreadable, Listed, Committing, CommitFailed,
                               Committed, SubmitFailed, Submitted, Stamped, LostRace, TxResolved,
                               Swept, PassStopped, StateNotSaved, StateSavedAgain>;
using PassEventSink = std::function<void(const PassEvent&)>;

}  // namespace forgeloom
