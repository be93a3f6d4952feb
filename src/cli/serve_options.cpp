#include "cli/serve_options.h"

#include "cli/flag_set.h"

namespace forgeloom {

MaybeError parseServeOptions(const std::vector<std::string>& args, ServeOptions& options) {
  FlagSet flags("serve");
  flags.stringVar(&options.http, "http", "127.0.0.1:8900", "dashboard listen address");
  flags.stringVar(&options.home, "home", "", "velmorad home");
  flags.stringVar(&options.worker, "worker", "validator", "worker key name");
  flags.stringVar(&options.node, "node", "tcp://127.0.0.1:26660", "cometbft rpc");
  flags.stringVar(&options.chainId, "chain-id", "velmoradev-1", "chain id");
  return flags.parse(args);
}

}  // namespace forgeloom
