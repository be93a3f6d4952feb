#pragma once
// The blocks of many transactions of one key, looked for together. Asking "query tx HASH" for
// each transaction costs a chain program run per transaction, and more while it is in no block
// yet; a worker that sends many transactions per block would spend most of its processor on
// them. The watcher asks the node's transaction search instead,
//
//   query txs --query "tx.fee_payer='ADDRESS' AND tx.height>=H" --page P --limit 100
//             --order_by asc
//
// where ADDRESS is the key's (its fee payer event is kept for a transaction that failed in its
// block too) and H the highest block it has seen a transaction of the key in (at first, that of
// the key's latest transaction, one search in descending order): one search answers for every
// transaction of the key since. What a transaction's block made of it is answered as the block
// confirmation answers it (chain/tx_confirm.h): code 0 took, another code failed in its block,
// no block within the wait: unconfirmed.
//
// Any thread may wait for a transaction: one of the waiters runs the search while the others
// wait for its result, and no search starts sooner than a pause after the one before. A node
// whose search cannot be read (no transaction index, an older chain program) is asked
// transaction by transaction, through `fallback`, from then on.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/argument_value.h"
#include "chain/runner.h"
#include "chain/tx_confirm.h"
#include "chain/tx_reply.h"
#include "chain/tx_retry.h"

namespace forgeloom {

// A "query txs" reply: its transactions and how many pages the search has.
struct TxSearchPage {
  std::vector<txResultReply> txs;
  std::int64_t pageTotal = 0;
};
std::optional<TxSearchPage> decodeTxSearch(std::string_view out);

class BlockWatcher {
 public:
  // `run` runs the searches (and "keys show KEY --address" once); `sleep` is the loop's pause.
  BlockWatcher(runnerFunc run, Checked<KeyName> keyName, InterruptibleSleep sleep,
               TxConfirmOptions options, BlockConfirmer fallback);
  BlockWatcher(const BlockWatcher&) = delete;
  BlockWatcher& operator=(const BlockWatcher&) = delete;

  // What the block made of the broadcast (see above); a result that names no admitted
  // transaction is handed back as it is.
  RunOutput confirm(RunOutput broadcast);

 private:
  struct Seen {
    std::int64_t height = 0;
    txResultReply reply;
  };
  enum class Searched { ok, unreadable, stopped };
  struct PageRead {
    Searched outcome = Searched::ok;
    std::optional<TxSearchPage> page;  // none: the run failed or its reply was unreadable
  };

  // Runs the search pages from fromHeight_ on; under the waiters' turn (searching_), not mu_.
  Searched search();
  bool findAddress();
  PageRead searchPage(const std::string& query, int page, bool newestFirst);

  const runnerFunc run_;
  const Checked<KeyName> keyName_;
  const InterruptibleSleep sleep_;
  const TxConfirmOptions options_;
  const BlockConfirmer fallback_;

  std::mutex mu_;  // a leaf
  std::condition_variable changed_;
  std::map<std::string, Seen> seen_;  // under mu_: answered and not yet asked for
  bool searching_ = false;            // under mu_: a waiter runs the search
  bool unreadable_ = false;           // under mu_: the node's search cannot be read
  std::uint64_t searches_ = 0;        // under mu_
  std::chrono::steady_clock::time_point lastSearch_{};  // under mu_
  // The searcher's only (searching_ orders them): the key's address and where to search from.
  std::string address_;
  std::int64_t fromHeight_ = 0;  // 0: not known yet
};

}  // namespace forgeloom
