/*
 * Binds each field of RunOptions to one flag of the "run" set, its default beside it, then has the
 * set parse the arguments into those fields.
 */
#include "cli/run_options.h"

#include "cli/flag_set.h"
#include "worker/defaults.h"

namespace forgeloom {

MaybeError parseRunOptions(const std::vector<std::string>& args, RunOptions& options) {
  FlagSet flags("run");
  flags.stringVar(&options.home, "home", "", "velmorad home");
  flags.stringVar(&options.worker, "worker", defaults::kWorker, "worker key name");
  flags.stringVar(&options.cap, "cap", defaults::kCapClass, "capability class to filter for");
  flags.stringVar(&options.stake, "stake", defaults::kStake, "stake lock per commit");
  flags.durationVar(&options.poll, "poll", defaults::kPoll, "poll interval");
  flags.stringVar(&options.node, "node", defaults::kNode, "cometbft rpc");
  flags.stringVar(&options.chainId, "chain-id", defaults::kChainId, "chain id");
  flags.stringVar(&options.fees, "fees", defaults::kFees, "tx fee");
  flags.boolVar(&options.energy, "energy", true,
                "auto-record energy via x/energy after settlement");
  // Parsing comes last, since the set must know the flags before it meets them in `args`.
  return flags.parse(args);
}

}  // namespace forgeloom
