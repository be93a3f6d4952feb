#pragma once
// The chain command runner: every chain operation is one run of the chain program
// "velmorad" with the caller's words plus the connection flags for that kind of command.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <variant>

#include "base/argument_value.h"
#include "base/error.h"
#include "chain/chain_command.h"
#include "chain/tx_reply.h"

namespace forgeloom {

// The moment a run's reply came back, and this process's CPU seconds then.
struct RunEndMarks {
  std::chrono::steady_clock::time_point at;
  double cpuSeconds = 0;
};

// What the block made of an admitted transaction.
enum class TxSettlement { tookInBlock, failedInBlock, unconfirmed };

// Whoever measured an admitted broadcast (the metrics) and counts it by what its block made of
// it: the confirmation layer tells it once it knows. One never told (nothing could be confirmed)
// counts the broadcast as it was, when its last holder lets it go.
class BroadcastObservation {
 public:
  virtual ~BroadcastObservation() = default;
  virtual void settled(TxSettlement settlement) = 0;
};

struct RunOutput {
  std::string output;  // the child's standard output, also when the run failed
  MaybeError error;    // absent on success
  // Set when a transaction was rejected at the chain's admission check (the reply's codespace
  // and code), or failed in its block (the block's).
  std::optional<TxCode> rejectedCode;
  // False when the chain program could not be found or started: the error is then ours, not an
  // answer of the chain.
  bool started = true;
  // Set when the chain admitted a transaction but its block could not be seen in time: the
  // transaction counts as taken, and this says why it is unconfirmed.
  std::optional<std::string> unconfirmed = std::nullopt;
  // Set when the block confirmation waited for the transaction's block: when the broadcast came
  // back. What is measured around an order's own runs ends here, so the wait stays outside.
  std::optional<RunEndMarks> broadcastEnded = std::nullopt;
  // The child's standard error, kept for the runs that read it ("query tx"): read apart from the
  // output, so that a warning printed there never spoils the reply.
  std::string errorOutput = {};
  // Set when the chain admitted the transaction: the hash its reply named.
  std::optional<std::string> txHash = std::nullopt;
  // Set on an admitted broadcast by a layer that counts it by its block (see above).
  std::shared_ptr<BroadcastObservation> observation = nullptr;
};

// While one lives, every run the runners of this thread start is bounded by its limit as well
// (the shorter of the two counts): a question asked within a wait ends with the wait, however
// long the runner would give it. Scopes nest; the innermost counts.
class RunTimeLimit {
 public:
  explicit RunTimeLimit(std::chrono::milliseconds limit);
  ~RunTimeLimit();
  RunTimeLimit(const RunTimeLimit&) = delete;
  RunTimeLimit& operator=(const RunTimeLimit&) = delete;

  // The limit of a run started now by a runner whose own limit is `own` (zero or less: none).
  static std::chrono::milliseconds current(std::chrono::milliseconds own);

 private:
  std::optional<std::chrono::milliseconds> outer_;
};

// Runs the chain program with the command's words (gargs.words(), the operation's words) plus the
// connection flags it needs.
using runnerFunc = std::function<RunOutput(const ChainCommand& gargs)>;

// Each value checked as it entered (base/argument_value.h).
struct ConnectionSettings {
  Checked<Home> home;
  Checked<NodeAddress> node;
  Checked<ChainId> chainId;

  bool operator==(const ConnectionSettings&) const = default;
};

// The words the runner passes to the chain program: the command's words, then the connection
// flags of its kind. Or, when a connection value this run would carry was refused as
// it entered, that value's error: only the values the run carries count (a listing passes no
// home, a keyring run no node or chain id).
std::variant<std::vector<std::string>, Error> chainArguments(const ChainCommand& command,
                                                             const ConnectionSettings& settings);

// A runner over the real chain program "velmorad" found through PATH. Each run is bounded
// by timeLimit (or the shorter RunTimeLimit in force); on expiry the child is killed and the run
// fails. A run that would carry a refused connection value fails with its error and starts
// nothing. The chain program says a transaction is not (yet) in a block only on its standard error
// ("tx (HASH) not found"), so a "query tx" run keeps its standard error, apart, in errorOutput;
// every other run's is discarded.
runnerFunc newRunner(ConnectionSettings settings,
                     std::chrono::milliseconds timeLimit = std::chrono::minutes(2));

}  // namespace forgeloom
