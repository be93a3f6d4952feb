#pragma once
// Transactions signed with the sequences a SequenceKeeper hands out. Each "tx" run takes the next
// sequence and passes "--offline --account-number N --sequence S" after the caller's words; the
// runs go out one at a time, in the order of their sequences, so the chain admits them in that
// order. The chain's answer goes back to the keeper: a sequence mismatch sets the keeper to the
// sequence the chain expected and the transaction goes out again at once with it (a few times at
// most, so no sequence is refused twice in a row while the chain says which one it expects); a
// run that failed without a reply makes the keeper read the account again. Every run that is not
// "tx" passes through untouched.

#include <memory>

#include "chain/runner.h"
#include "chain/sequence_keeper.h"

namespace forgeloom {

runnerFunc newSequencedTxRunner(runnerFunc inner, std::shared_ptr<SequenceKeeper> keeper);

}  // namespace forgeloom
