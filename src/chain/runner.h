#pragma once
// The chain command runner: every chain operation is one run of the chain program
// "velmorad" with the caller's words plus the connection flags for that kind of command.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "chain/tx_reply.h"

namespace forgeloom {

// The moment a run's reply came back, and this process's CPU seconds then.
struct RunEndMarks {
  std::chrono::steady_clock::time_point at;
  double cpuSeconds = 0;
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

// Runs the chain program with the given words plus the connection flags.
using runnerFunc = std::function<RunOutput(const std::vector<std::string>& gargs)>;

struct ConnectionSettings {
  std::string home;
  std::string node;
  std::string chainId;

  bool operator==(const ConnectionSettings&) const = default;
};

// The words the runner passes to the chain program: the caller's words, then the
// connection flags chosen by the first word.
std::vector<std::string> chainArguments(const std::vector<std::string>& gargs,
                                        const ConnectionSettings& settings);

// Why the connection values this run would append may not be passed on (see
// chain/argument_check.h), or nothing when they may. Only the values the run carries count: a
// listing passes no home.
MaybeError checkConnection(const std::vector<std::string>& gargs,
                           const ConnectionSettings& settings);

// A runner over the real chain program "velmorad" found through PATH. Each run is bounded
// by timeLimit; on expiry the child is killed and the run fails. A run whose connection values
// checkConnection refuses fails with that error and starts nothing. The chain program says a
// transaction is not (yet) in a block only on its standard error ("tx (HASH) not found"), so a
// "query tx" run keeps its standard error, apart, in errorOutput; every other run's is discarded.
runnerFunc newRunner(ConnectionSettings settings,
                     std::chrono::milliseconds timeLimit = std::chrono::minutes(2));

}  // namespace forgeloom
