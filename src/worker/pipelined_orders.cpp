#include "worker/pipelined_orders.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "chain/tx_reply.h"
#include "energy/stamp_energy.h"
#include "platform/cpu_time.h"

namespace forgeloom {
namespace {

// Orders sent and not yet told: the pass thread waits before sending more, so a node that stops
// making blocks does not get the whole listing sent to it unconfirmed.
constexpr std::size_t kMostAwaitingBlocks = 64;

// One transaction of an order, as the chain admitted it: what the ledger keeps when its block is
// not seen.
struct SentTx {
  RunOutput broadcast;                                // its error when the chain refused it at once
  ChainCommand command = ChainCommand::listOrders();  // replaced by the transaction's own
  std::uint64_t seq = 0;  // its place in the ledger's order of admission
};

// An order whose commit and submit were sent.
struct SentOrder {
  const jsonOrder* order = nullptr;
  SentTx commit;
  SentTx submit;
  std::string digest;
  CommitMarks marks;
};

class Pipeline {
 public:
  Pipeline(const PipelineRunners& runners, const runnerFunc& run,
           const OrderCycleSettings& settings, energyRecorder* energy, const PassEventSink& tell)
      : runners_(runners), run_(run), settings_(settings), energy_(energy), tell_(tell) {
    const int confirmers = std::max(1, runners.runsInFlight - 1);
    for (int i = 0; i < confirmers; ++i) confirmers_.emplace_back([this] { confirmSent(); });
  }
  ~Pipeline() { finish(); }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // On the pass thread: the order's commit, then its submit right after.
  void send(const jsonOrder& order) {
    tell(Committing{order});
    const std::variant<OrderTxWords, Error> checked = orderTxWords(order, settings_);
    if (const Error* unsafe = std::get_if<Error>(&checked))
      return tell(CommitFailed{order, *unsafe});
    const OrderTxWords& words = std::get<OrderTxWords>(checked);
    SentOrder sent;
    sent.order = &order;
    sent.commit = broadcast(words.commit);
    if (sent.commit.broadcast.error) return tell(CommitFailed{order, *sent.commit.broadcast.error});
    sent.marks = takeCommitMarks();
    sent.digest = words.digest;
    sent.submit = broadcast(words.submit);
    sent.submit.broadcast.broadcastEnded =
        RunEndMarks{std::chrono::steady_clock::now(), platform::cpuTimeNow()};
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [this] { return awaiting_ < kMostAwaitingBlocks; });
    sent_.push_back(std::move(sent));
    ++awaiting_;
    changed_.notify_all();
  }

  // Waits until every order sent is told.
  void finish() {
    {
      const std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
    }
    changed_.notify_all();
    for (std::thread& confirmer : confirmers_) {
      if (confirmer.joinable()) confirmer.join();
    }
  }

 private:
  void confirmSent() {
    for (;;) {
      SentOrder sent;
      {
        std::unique_lock<std::mutex> lock(mu_);
        changed_.wait(lock, [this] { return closed_ || !sent_.empty(); });
        if (sent_.empty()) return;
        sent = std::move(sent_.front());
        sent_.pop_front();
      }
      settle(sent);
      {
        const std::lock_guard<std::mutex> lock(mu_);
        --awaiting_;
      }
      changed_.notify_all();
    }
  }

  // On the pass thread: a transaction's broadcast, numbered in the ledger once admitted.
  SentTx broadcast(ChainCommand command) {
    SentTx sent;
    sent.broadcast = runners_.broadcast(command);
    if (!sent.broadcast.error && runners_.ledger) {
      sent.seq = runners_.ledger->admitted(command.signingKey());
    }
    sent.command = std::move(command);
    return sent;
  }

  // Waits for a transaction's block. The ledger hears of a block seen, and keeps one not seen,
  // to be asked about again in a later pass.
  RunOutput confirm(SentTx& sent) {
    const std::optional<std::string> hash = admittedTxHash(sent.broadcast.output);
    RunOutput answered = runners_.confirm(std::move(sent.broadcast));
    if (answered.unconfirmed && runners_.sequencesUnsure) runners_.sequencesUnsure();
    if (!runners_.ledger || !hash) return answered;
    const std::string& key = sent.command.signingKey();
    if (answered.unconfirmed) {
      runners_.ledger->keep(keptTx(*hash, sent.command, sent.seq));
    } else if (!answered.error || failedInItsBlock(*answered.error)) {
      runners_.ledger->seenInBlock(key, sent.seq);
    }
    return answered;
  }

  // What the chain made of the order's two transactions, told as it answered.
  void settle(SentOrder& sent) {
    const jsonOrder& order = *sent.order;
    const RunOutput commit = confirm(sent.commit);
    if (commit.error) return lostRace(sent, *commit.error);
    if (commit.unconfirmed && !sent.submit.broadcast.error) return settleUnseenCommit(sent, commit);
    tell(Committed{order, commit.unconfirmed});
    if (sent.submit.broadcast.error) return tell(SubmitFailed{order, *sent.submit.broadcast.error});
    const RunOutput submit = confirm(sent.submit);
    if (submit.error) return tell(SubmitFailed{order, *submit.error});
    submitted(sent, submit);
  }

  // The commit's block was not seen but its submit went out behind it. The submit's sequence
  // follows the commit's, so a submit that took in its block shows that the commit took before
  // it: the commit counts, and the ledger forgets it.
  void settleUnseenCommit(SentOrder& sent, const RunOutput& commit) {
    const jsonOrder& order = *sent.order;
    const std::optional<std::string> commitHash = admittedTxHash(commit.output);
    const RunOutput submit = confirm(sent.submit);
    if (!submit.error && !submit.unconfirmed) {
      if (runners_.ledger && commitHash) {
        runners_.ledger->forget(*commitHash);
        runners_.ledger->seenInBlock(sent.commit.command.signingKey(), sent.commit.seq);
      }
      tell(Committed{order, std::nullopt});
      return submitted(sent, submit);
    }
    tell(Committed{order, commit.unconfirmed});
    if (submit.error) return tell(SubmitFailed{order, *submit.error});
    submitted(sent, submit);
  }

  // An unconfirmed submit is told as such and not stamped: it counts once a later pass sees it.
  void submitted(const SentOrder& sent, const RunOutput& submit) {
    const jsonOrder& order = *sent.order;
    tell(Submitted{order, sent.digest, submit.unconfirmed});
    if (energy_ == nullptr || submit.unconfirmed) return;
    const StampOutcome outcome =
        stampEnergy(*energy_, run_, order.Id, sent.marks, submit.broadcastEnded);
    tell(Stamped{order, outcome});
  }

  // The commit failed in its block: the submit sent beside it is answered as the chain answers
  // it (it fails: the order is another worker's), and the fees of both are counted.
  void lostRace(SentOrder& sent, const Error& commitError) {
    const jsonOrder& order = *sent.order;
    tell(CommitFailed{order, commitError});
    int feesSpent = 1;
    if (sent.submit.broadcast.error) {
      tell(SubmitFailed{order, *sent.submit.broadcast.error});
    } else {
      ++feesSpent;
      const RunOutput submit = confirm(sent.submit);
      if (!submit.error) return submitted(sent, submit);  // the chain took it after all
      tell(SubmitFailed{order, *submit.error});
    }
    tell(LostRace{order, feesSpent, settings_.fees.text()});
  }

  void tell(const PassEvent& event) {
    const std::lock_guard<std::mutex> one(tellMu_);
    tell_(event);
  }

  const PipelineRunners& runners_;
  const runnerFunc& run_;
  const OrderCycleSettings& settings_;
  energyRecorder* const energy_;
  const PassEventSink& tell_;

  std::mutex tellMu_;  // one event at a time; taken before the sink's own locks
  std::mutex mu_;      // a leaf
  std::condition_variable changed_;
  std::deque<SentOrder> sent_;  // under mu_
  std::size_t awaiting_ = 0;    // under mu_: sent and not yet told
  bool closed_ = false;         // under mu_
  std::vector<std::thread> confirmers_;
};

}  // namespace

bool workOrdersPipelined(const std::vector<const jsonOrder*>& orders,
                         const PipelineRunners& pipeline, const runnerFunc& run,
                         const OrderCycleSettings& settings, energyRecorder* energy,
                         const PassEventSink& tell, const std::function<bool()>& stopping) {
  Pipeline sending(pipeline, run, settings, energy, tell);
  for (const jsonOrder* order : orders) {
    if (stopping()) return false;  // the destructor waits for the orders sent
    sending.send(*order);
  }
  sending.finish();
  return true;
}

}  // namespace forgeloom
