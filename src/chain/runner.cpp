#include "chain/runner.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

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

}  // namespace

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
  return [settings = std::move(settings), timeLimit](const std::vector<std::string>& gargs) {
    platform::ProcessResult run =
        platform::runProcess(kChainProgram, chainArguments(gargs, settings), timeLimit);
    RunOutput result{std::move(run.output), std::move(run.error), std::nullopt};
    // A transaction that reached the chain but failed its admission check still exits 0;
    // only the reply's code tells.
    if (!result.error && firstWordIs(gargs, "tx")) {
      const std::optional<checkTxReply> reply = decodeTxReply(result.output);
      if (reply && reply->Code != 0) {
        result.error = rejectionError(*reply);
        result.rejectedCode = reply->Code;
      }
    }
    return result;
  };
}

}  // namespace forgeloom
