#include "chain/runner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <utility>

#include "chain/tx_reply.h"
#include "platform/process.h"

namespace forgeloom {
namespace {

constexpr const char* kChainProgram = "velmorad";

Error rejectionError(const checkTxReply& reply) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "tx rejected at CheckTx: code %" PRId64 ": ", reply.Code);
  return makeError(prefix + reply.RawLog);
}

// The output size of the last run of each connection kind (a transaction, a query, a keyring run),
// shared by the copies of one runner. The next run of that kind reserves about as much for its
// output, so a listing of megabytes is read straight into place instead of regrowing (and copying)
// its string a dozen times. Only a guess: a wrong one costs a regrowth, never a wrong result.
class OutputSizeHints {
 public:
  std::size_t expected(const ChainCommand& command) const {
    const std::size_t last = sizes_[kindOf(command)].load(std::memory_order_relaxed);
    return last + last / 8;  // room for a listing that grew a little since
  }
  void remember(const ChainCommand& command, std::size_t size) {
    sizes_[kindOf(command)].store(size, std::memory_order_relaxed);
  }

 private:
  static std::size_t kindOf(const ChainCommand& command) {
    switch (command.connection()) {
      case ChainConnection::transaction:
        return 0;
      case ChainConnection::node:
        return 1;
      case ChainConnection::keyring:
        return 2;
    }
    return 2;
  }

  std::array<std::atomic<std::size_t>, 3> sizes_{};
};

// The innermost RunTimeLimit of this thread.
thread_local std::optional<std::chrono::milliseconds> scopedLimit;

}  // namespace

RunTimeLimit::RunTimeLimit(std::chrono::milliseconds limit) : outer_(scopedLimit) {
  // A limit of zero would mean none to the process: the shortest real one stands in for it.
  scopedLimit = std::max(limit, std::chrono::milliseconds(1));
}

RunTimeLimit::~RunTimeLimit() {
  scopedLimit = outer_;
}

std::chrono::milliseconds RunTimeLimit::current(std::chrono::milliseconds own) {
  if (!scopedLimit) return own;
  if (own <= std::chrono::milliseconds::zero()) return *scopedLimit;
  return std::min(own, *scopedLimit);
}

std::variant<std::vector<std::string>, Error> chainArguments(const ChainCommand& command,
                                                             const ConnectionSettings& settings) {
  const bool tx = command.connection() == ChainConnection::transaction;
  const bool query = command.connection() == ChainConnection::node;
  const Home* home = settings.home.value();
  if (!query && home == nullptr) return *settings.home.refusal();
  const NodeAddress* node = settings.node.value();
  const ChainId* chainId = settings.chainId.value();
  if (tx || query) {
    if (node == nullptr) return *settings.node.refusal();
    if (chainId == nullptr) return *settings.chainId.refusal();
  }
  std::vector<std::string> args;
  args.reserve(command.words().size() + 12);
  args = command.words();
  if (tx) {
    args.insert(args.end(),
                {"--keyring-backend", "test", "--home", home->word(), "--node", node->word(),
                 "--chain-id", chainId->word(), "--output", "json", "--gas", "500000"});
  } else if (query) {
    args.insert(args.end(),
                {"--node", node->word(), "--chain-id", chainId->word(), "--output", "json"});
  } else {
    args.insert(args.end(), {"--keyring-backend", "test", "--home", home->word()});
  }
  return args;
}

runnerFunc newRunner(ConnectionSettings settings, std::chrono::milliseconds timeLimit) {
  auto hints = std::make_shared<OutputSizeHints>();
  return [settings = std::move(settings), timeLimit,
          hints = std::move(hints)](const ChainCommand& command) {
    auto args = chainArguments(command, settings);
    if (Error* refused = std::get_if<Error>(&args)) {
      return RunOutput{"", std::move(*refused), std::nullopt, false};
    }
    const bool txLookup = command.operation() == ChainOperation::queryTx;
    platform::ProcessResult run = platform::runProcess(
        kChainProgram, std::get<std::vector<std::string>>(args), RunTimeLimit::current(timeLimit),
        hints->expected(command),
        txLookup ? platform::StandardError::apart : platform::StandardError::discarded);
    hints->remember(command, run.output.size());
    RunOutput result{std::move(run.output), std::move(run.error), std::nullopt,
                     run.outcome.started()};
    result.errorOutput = std::move(run.errorOutput);
    // A transaction that reached the chain but failed its admission check still exits 0;
    // only the reply's code tells.
    if (!result.error && command.isTransaction()) {
      const std::optional<checkTxReply> reply = decodeTxReply(result.output);
      if (reply && reply->Code != 0) {
        result.error = rejectionError(*reply);
        result.rejectedCode = reply->txCode();
      }
    }
    return result;
  };
}

}  // namespace forgeloom
