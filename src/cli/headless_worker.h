#pragma once
// The headless loop: the work pass with the run command's settings, each event told as console
// lines and counted into the loop's figures for the metrics.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "chain/runner.h"
#include "cli/run_options.h"
#include "energy/energy_recorder.h"
#include "worker/loop_status.h"
#include "worker/work_pass.h"

namespace forgeloom {

// Takes one whole line, without its line feed.
using LineSink = std::function<void(const std::string& line)>;

class HeadlessWorker {
 public:
  // `chain` runs the chain program (the block confirmation and the code-32 retry layers are put
  // over it here); `say` gets
  // every line, its control characters escaped. The energy store is read from the working folder.
  HeadlessWorker(RunOptions options, runnerFunc chain, LineSink say);
  ~HeadlessWorker();
  HeadlessWorker(const HeadlessWorker&) = delete;
  HeadlessWorker& operator=(const HeadlessWorker&) = delete;

  void banner() const;
  void pass();
  const RunOptions& options() const { return options_; }
  // The loop's figures, counted as the dashboard's loop counts them into its status (running,
  // the order and error counters, the last poll, the energy figures), for the metrics. Safe from
  // any thread.
  Status statusSnapshot() const;

 private:
  void tell(const PassEvent& event);

  const RunOptions options_;
  const LineSink say_;
  const std::unique_ptr<energyRecorder> store_;
  const runnerFunc run_;
  const PassSettings settings_;
  mutable std::mutex statusMu_;
  Status status_;  // under statusMu_
};

}  // namespace forgeloom
