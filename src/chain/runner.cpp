#include "chain/runner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <utility>

#include "chain/argument_check.h"
#include "chain/tx_reply.h"
#include "platform/process.h"

namespace forgeloom {
namespace {

constexpr const char* kChainProgram = "velmorad";

bool firstWordIs(const std::vector<std::string>& gargs, std::string_view word) {
  return !gargs.empty() && gargs.front() == word;
}

Error rejectionError(const checkTxReply& reply) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "tx rejected at CheckTx: code %" PRId64 ": ", reply.Code);
  return makeError(prefix + reply.RawLog);
}

// The output size of the last run of each kind ("tx", "query", anything else), shared by the
// copies of one runner. The next run of that kind reserves about as much for its output, so a
// listing of megabytes is read straight into place instead of regrowing (and copying) its
// string a dozen times. Only a guess: a wrong one costs a regrowth, never a wrong result.
class OutputSizeHints {
 public:
  std::size_t expected(const std::vector<std::string>& gargs) const {
    const std::size_t last = sizes_[kindOf(gargs)].load(std::memory_order_relaxed);
    return last + last / 8;  // room for a listing that grew a little since
  }
  void remember(const std::vector<std::string>& gargs, std::size_t size) {
    sizes_[kindOf(gargs)].store(size, std::memory_order_relaxed);
  }

 private:
  static std::size_t kindOf(const std::vector<std::string>& gargs) {
    if (firstWordIs(gargs, "tx")) return 0;
    if (firstWordIs(gargs, "query")) return 1;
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

MaybeError checkConnection(const std::vector<std::string>& gargs,
                           const ConnectionSettings& settings) {
  const bool tx = firstWordIs(gargs, "tx");
  const bool query = firstWordIs(gargs, "query");
  if (!query) {
    if (MaybeError unsafe = checkSettingArgument("home", settings.home)) return unsafe;
  }
  if (tx || query) {
    if (MaybeError unsafe = checkSettingArgument("node", settings.node)) return unsafe;
    if (MaybeError unsafe = checkSettingArgument("chain id", settings.chainId)) return unsafe;
  }
  return std::nullopt;
}

std::vector<std::string> chainArguments(const std::vector<std::string>& gargs,
                                        const ConnectionSettings& settings) {
  std::vector<std::string> args;
  args.reserve(gargs.size() + 12);
  args = gargs;
  if (firstWordIs(gargs, "tx")) {
    args.insert(args.end(),
                {"--keyring-backend", "test", "--home", settings.home, "--node", settings.node,
                 "--chain-id", settings.chainId, "--output", "json", "--gas", "500000"});
  } else if (firstWordIs(gargs, "query")) {
    args.insert(args.end(),
                {"--node", settings.node, "--chain-id", settings.chainId, "--output", "json"});
  } else {
    args.insert(args.end(), {"--keyring-backend", "test", "--home", settings.home});
  }
  return args;
}

runnerFunc newRunner(ConnectionSettings settings, std::chrono::milliseconds timeLimit) {
  auto hints = std::make_shared<OutputSizeHints>();
  return [settings = std::move(settings), timeLimit,
          hints = std::move(hints)](const std::vector<std::string>& gargs) {
    if (MaybeError unsafe = checkConnection(gargs, settings)) {
      return RunOutput{"", std::move(unsafe), std::nullopt, false};
    }
    const bool txLookup = gargs.size() >= 2 && gargs[0] == "query" && gargs[1] == "tx";
    platform::ProcessResult run = platform::runProcess(
        kChainProgram, chainArguments(gargs, settings), RunTimeLimit::current(timeLimit),
        hints->expected(gargs),
        txLookup ? platform::StandardError::apart : platform::StandardError::discarded);
    hints->remember(gargs, run.output.size());
    RunOutput result{std::move(run.output), std::move(run.error), std::nullopt,
                     run.outcome.started()};
    result.errorOutput = std::move(run.errorOutput);
    // A transaction that reached the chain but failed its admission check still exits 0;
    // only the reply's code tells.
    if (!result.error && firstWordIs(gargs, "tx")) {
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
