#pragma once
// A transaction the chain admitted has not taken yet. The chain program answers a broadcast
// after the admission check only (signature, sequence, fee); the message itself runs in the
// next block and may still fail there: another provider committed to the order in that block,
// the order is no longer open, the fee did not cover the gas. The broadcast's reply never shows
// that. This layer waits for the block: after a "tx" run whose reply names an admitted
// transaction (a JSON object with a non-empty "txhash" and code 0) it runs "query tx HASH"
// until the chain shows the transaction in a block, and hands back what the block made of it:
//
//   - in a block with code 0: the broadcast's result, unchanged: the transaction took;
//   - in a block with another code: a failure carrying the block's codespace and code (as
//     rejectedCode: "work" 3, an order no longer open, is not "sdk" 11, out of gas) and its raw
//     log, in the error and in the output (the block's reply);
//   - no block yet ("tx (HASH) not found"), or nothing said of it (a failed run such as a node
//     that refuses connections, a reply that cannot be read, one naming another hash; see
//     chain/tx_answer.h): asked again after a pause, each question bounded by the time left;
//   - a node that said its transaction index is off: nothing can be confirmed, the broadcast's
//     result stands as it always did, and that node is not asked again for a while;
//   - no block within the bound, or a stop during a pause: the broadcast's result, marked
//     `unconfirmed` with the reason: the caller must not count it as taken (it keeps the hash
//     and asks again later).
//
// The result of an admitted transaction names its hash (`txHash`) unless the index is off.
// A reply without a txhash, a rejected or failed run, and every run that is not "tx" pass
// through untouched. The next transaction of the key goes out after this one is in a block, so
// the code-32 retry underneath is left with the rare rest.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "chain/runner.h"
#include "chain/tx_ledger.h"
#include "chain/tx_retry.h"

namespace forgeloom {

struct TxConfirmOptions {
  std::chrono::milliseconds pause{1000};  // between two asks
  // How long a transaction's block is waited for at most; zero confirms nothing.
  std::chrono::milliseconds bound{std::chrono::minutes(1)};
  // How long a node that said its transaction index is off is not asked again.
  std::chrono::milliseconds indexOffQuiet{std::chrono::minutes(10)};
  // The clock the bound is measured on; replaceable so that tests need no real time.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// What the chain said of its transaction index, kept for as long as the loop that owns it (a
// runner is made per pass in serve mode, the notice lives longer). Safe from any thread.
class TxIndexNotice {
 public:
  void indexOff(std::chrono::steady_clock::time_point at);
  // Whether the chain should be spared the question at `at`.
  bool quiet(std::chrono::steady_clock::time_point at, std::chrono::milliseconds quietFor) const;

 private:
  mutable std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> offAt_;  // under mu_
};

// Whether a step's error is that of a transaction that failed in its block (see above), not one
// the chain refused at once or a run that failed.
bool failedInItsBlock(const Error& error);

// A runner over inner that confirms each admitted transaction in its block. An empty sleep
// pauses the calling thread; a null notice is one of the runner's own. The ledger, when given,
// numbers each admitted transaction, hears of each seen in a block, and keeps each left
// unconfirmed, to be asked about again later (askAgain).
runnerFunc newTxConfirmRunner(runnerFunc inner, InterruptibleSleep sleep,
                              TxConfirmOptions options = {},
                              std::shared_ptr<TxIndexNotice> notice = nullptr,
                              std::shared_ptr<TxLedger> ledger = nullptr);

// What one later question about a kept transaction decided.
struct KeptAnswer {
  enum class Kind {
    tookInBlock,    // in a block with code 0
    failedInBlock,  // in a block with another code: `failure` is the step's error
    overtaken,      // in no block, and it never will be (see chain/tx_ledger.h): `failure` says so
    stillOpen,      // nothing decided: asked again in a later pass
  };
  Kind kind = Kind::stillOpen;
  std::int64_t height = 0;
  RunOutput failure = {};
};

// Asks the chain once about a kept transaction, the question bounded by `limit`. A decided one
// leaves the ledger.
KeptAnswer askAgain(const runnerFunc& run, TxLedger& ledger, const KeptTx& tx,
                    std::chrono::milliseconds limit);

}  // namespace forgeloom
