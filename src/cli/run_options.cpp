#include "cli/run_options.h"

#include "cli/flag_set.h"

namespace forgeloom {

MaybeError parseRunOptions(const std::vector<std::string>& args, RunOptions& options) {
  FlagSet flags("run");
  flags.stringVar(&options.home, "home", "", "velmorad home");
  flags.stringVar(&options.worker, "worker", "validator", "worker key name");
  flags.stringVar(&options.cap, "cap", "cpu", "capability class to filter for");
  flags.stringVar(&options.stake, "stake", "100000000000000000000nulox", "stake lock per commit");
  flags.durationVar(&options.poll, "poll", std::chrono::seconds(10), "poll interval");
  flags.stringVar(&options.node, "node", "tcp://127.0.0.1:26660", "cometbft rpc");
  flags.stringVar(&options.chainId, "chain-id", "velmoradev-1", "chain id");
  flags.stringVar(&options.fees, "fees", "2000nulox", "tx fee");
  flags.boolVar(&options.energy, "energy", true,
                "auto-record energy via x/energy after settlement");
  return flags.parse(args);
}

}  // namespace forgeloom
