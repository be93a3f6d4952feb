#include "cli/headless_worker.h"

#include <algorithm>

#include "base/duration.h"
#include "base/text.h"
#include "chain/tx_confirm.h"
#include "chain/tx_retry.h"
#include "worker/pass_lines.h"
#include "worker/pass_status.h"

namespace forgeloom {
namespace {

std::chrono::milliseconds nonNegativeMilliseconds(std::chrono::nanoseconds d) {
  return std::max(std::chrono::milliseconds::zero(),
                  std::chrono::duration_cast<std::chrono::milliseconds>(d));
}

TxConfirmOptions confirmOptions(const RunOptions& run) {
  TxConfirmOptions options;
  options.bound = nonNegativeMilliseconds(run.confirmWait);
  options.pause = nonNegativeMilliseconds(run.confirmPause);
  return options;
}

}  // namespace

HeadlessWorker::HeadlessWorker(RunOptions options, runnerFunc chain, LineSink say)
    : options_(std::move(options)),
      // Lines carry text from the chain (ids, bounties, raw logs, errors): escaped here, in the
      // one place every line passes, none can forge a second line or drive the terminal.
      say_([say = std::move(say)](const std::string& line) { say(escapeControls(line)); }),
      // Read whatever the energy switch says; with it off the store is never written.
      store_(newEnergyRecorder(".", options_.worker)),
      // Each transaction is confirmed in its block; the code-32 retry takes what remains.
      run_(
          newTxConfirmRunner(newTxRetryRunner(std::move(chain), {}), {}, confirmOptions(options_))),
      // The run command works every open zero-knowledge-proof order: no job filter.
      settings_{{options_.worker, options_.stake, options_.fees}, ""} {
  status_.Running = true;  // from now until the process ends
}

HeadlessWorker::~HeadlessWorker() = default;

void HeadlessWorker::banner() const {
  say_("forgeloom worker: key=" + options_.worker + " cap=" + options_.cap +
       " poll=" + formatDuration(options_.poll));
  // Once per start: the store was opened before the loop, and its file was kept aside.
  if (const std::optional<std::string> line = stateLoadLine(store_->loadResult())) say_(*line);
}

void HeadlessWorker::pass() {
  workPass(run_, settings_, options_.energy ? store_.get() : nullptr,
           [this](const PassEvent& event) { tell(event); });
}

void HeadlessWorker::tell(const PassEvent& event) {
  {
    const std::lock_guard<std::mutex> lock(statusMu_);
    countPassEvent(status_, event);
  }
  for (const std::string& line : consoleLines(event)) say_(line);
}

Status HeadlessWorker::statusSnapshot() const {
  const std::lock_guard<std::mutex> lock(statusMu_);
  return status_;
}

}  // namespace forgeloom
