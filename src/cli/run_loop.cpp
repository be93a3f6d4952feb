#include "cli/run_loop.h"

#include "base/duration.h"
#include "base/text.h"
#include "worker/pass_lines.h"

namespace forgeloom {
std::unique_ptr<WorkLoop> newRunLoop(const RunOptions& options,
                                     const EnvironmentSettings& environment,
                                     PassRunnerFactory makeRunner, LineSink say,
                                     std::shared_ptr<LoopObserver> observer) {
  WorkLoopSetup setup;
  setup.observer = std::move(observer);
  // The flags' values that reach the chain program are checked here, once, as they enter; a
  // refused one fails each step that would pass it.
  const Checked<KeyName> key = options.worker;
  setup.workerName = key;
  setup.energy = options.energy;
  setup.makeRunner = std::move(makeRunner);
  setup.confirm.bound = environment.confirmWait;
  setup.confirm.pause = environment.confirmPause;
  PassPlan plan;
  plan.connection = {options.home, options.node, options.chainId};
  // The run command works every open zero-knowledge-proof order: no job filter.
  plan.settings = {{key, options.stake, options.fees}, ""};
  plan.settings.pipeline = {environment.pipeline, environment.pipelineRuns};
  // As given: 0 (or less) lists again as soon as a pass ends.
  plan.pause = options.poll;
  return std::make_unique<WorkLoop>(
      std::move(setup), [plan] { return plan; },
      // Lines carry text from the chain (ids, bounties, raw logs, errors): escaped here, in the
      // one place every line passes, none can forge a second line or drive the terminal.
      [say = std::move(say)](const PassEvent& event) {
        for (const std::string& line : consoleLines(event)) say(escapeControls(line));
      });
}

std::string runBanner(const RunOptions& options) {
  return escapeControls("forgeloom worker: key=" + options.worker + " cap=" + options.cap +
                        " poll=" + formatDuration(options.poll));
}

}  // namespace forgeloom
