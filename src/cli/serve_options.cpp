/*
 * Ties the fields of ServeOptions to the flags of the "serve" set and parses the arguments into
 * them.
 */
#include "cli/serve_options.h"

#include "cli/flag_set.h"
#include "worker/defaults.h"

namespace forgeloom {

MaybeError parseServeOptions(const std::vector<std::string>& args, ServeOptions& options) {
  FlagSet flags("serve");
  flags.stringVar(&options.http, "http", defaults::kDashboardAddress, "dashboard listen address");
  // No home is assumed: while it is empty, the dashboard's planPass refuses the pass.
  flags.stringVar(&options.home, "home", "", "velmorad home");
  flags.stringVar(&options.worker, "worker", defaults::kWorker, "worker key name");
  flags.stringVar(&options.node, "node", defaults::kNode, "cometbft rpc");
  flags.stringVar(&options.chainId, "chain-id", defaults::kChainId, "chain id");
  return flags.parse(args);
}

}  // namespace forgeloom
