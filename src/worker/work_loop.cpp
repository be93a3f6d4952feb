#include "worker/work_loop.h"

#include <algorithm>

#include "platform/memory.h"

#include "chain/account_sequence.h"
#include "chain/block_watcher.h"
#include "chain/sequence_keeper.h"
#include "chain/sequenced_tx.h"
#include "energy/state_lock.h"
#include "worker/pass_status.h"

namespace forgeloom {

std::chrono::steady_clock::time_point waitDeadline(std::chrono::steady_clock::time_point now,
                                                   std::chrono::nanoseconds d) {
  using Clock = std::chrono::steady_clock;
  if (d <= std::chrono::nanoseconds::zero()) return now;
  const Clock::duration room = Clock::time_point::max() - now;
  if (d >= std::chrono::duration_cast<std::chrono::nanoseconds>(room)) {
    return Clock::time_point::max();
  }
  return now + std::chrono::duration_cast<Clock::duration>(d);
}

// The pass's questions about stopping, answered under the loop's lock.
class WorkLoop::Control final : public PassControl {
 public:
  explicit Control(WorkLoop& loop) : loop_(loop) {}
  bool stopping() const override {
    const std::lock_guard<std::mutex> lock(loop_.mu_);
    return stopsThePass(loop_.state_);
  }
  bool beginWork() override {
    const std::lock_guard<std::mutex> lock(loop_.mu_);
    if (stopsThePass(loop_.state_)) return false;
    loop_.inWork_ = true;
    return true;
  }
  void endWork() override {
    {
      const std::lock_guard<std::mutex> lock(loop_.mu_);
      loop_.inWork_ = false;
    }
    loop_.changed_.notify_all();
  }

 private:
  WorkLoop& loop_;
};

WorkLoop::WorkLoop(WorkLoopSetup setup, PassPlanner plan, PassEventSink tell)
    : setup_(std::move(setup)), plan_(std::move(plan)), tell_(std::move(tell)) {}

WorkLoop::~WorkLoop() {
  {
    const std::lock_guard<std::mutex> lock(mu_);
    changeLocked(LoopEvent::halt);
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

StoreOpening WorkLoop::openStore() {
  const std::lock_guard<std::mutex> starting(startMu_);
  StoreOpening opening;
  if (!setup_.energy || store_) return opening;
  // The lock first: a state file another process owns is neither read nor moved aside.
  EnergyStateLock taken = lockEnergyState(setup_.stateDir);
  if (taken.error) {
    opening.refused = std::move(taken.error);
    return opening;
  }
  stateLock_ = std::move(taken.lock);
  std::unique_ptr<energyRecorder> store = newEnergyRecorder(setup_.stateDir, setup_.workerName);
  opening.setAsideLine = stateLoadLine(store->loadResult());
  // Beside the state file and under its lock: no second worker shares it.
  auto ledgerFile = std::make_unique<TxLedgerFile>(setup_.stateDir);
  opening.ledgerAsideLine = ledgerFile->open(*txLedger_);
  opening.stateRead = store->loadResult().kind == StateLoad::Kind::loaded;
  const std::lock_guard<std::mutex> lock(mu_);
  store_ = std::move(store);
  ledgerFile_ = std::move(ledgerFile);
  stored_.reset();  // the store's own figures from now on
  return opening;
}

void WorkLoop::showStoredFigures() {
  if (!setup_.energy) return;
  EnergyStateRead file = readEnergyStateFile(energyStatePath(setup_.stateDir));
  if (file.kind != EnergyStateRead::Kind::read) return;
  const std::lock_guard<std::mutex> lock(mu_);
  stored_ = std::move(file.state);
}

LoopStart WorkLoop::start() {
  LoopStart outcome;
  {
    const std::lock_guard<std::mutex> lock(mu_);
    if (startRefused(state_)) {
      outcome.shuttingDown = true;
      return outcome;
    }
    if (runs(state_)) {
      outcome.alreadyRunning = true;
      return outcome;
    }
  }
  StoreOpening opened = openStore();
  if (opened.refused) {
    if (setup_.observer) setup_.observer->startRefused();
    outcome.refused = std::move(opened.refused);
    return outcome;
  }
  outcome.setAsideLine = std::move(opened.setAsideLine);
  outcome.ledgerAsideLine = std::move(opened.ledgerAsideLine);
  const std::lock_guard<std::mutex> starting(startMu_);
  {
    const std::lock_guard<std::mutex> lock(mu_);
    if (startRefused(state_)) {  // the process began to end while the store was opened
      outcome.shuttingDown = true;
      return outcome;
    }
    if (runs(state_)) {  // another start came first
      outcome.alreadyRunning = true;
      return outcome;
    }
    changeLocked(LoopEvent::start);
    status_.LastError.clear();
  }
  changed_.notify_all();
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  return outcome;
}

void WorkLoop::stop() {
  {
    const std::lock_guard<std::mutex> lock(mu_);
    if (!runs(state_)) return;
    changeLocked(LoopEvent::stop);
  }
  changed_.notify_all();
  if (setup_.observer) setup_.observer->stopped();
}

void WorkLoop::stopGracefully() {
  bool wasRunning = false;
  {
    const std::lock_guard<std::mutex> lock(mu_);
    wasRunning = runs(state_);
    changeLocked(LoopEvent::stopGracefully);
  }
  changed_.notify_all();
  if (wasRunning && setup_.observer) setup_.observer->stopped();
}

void WorkLoop::shutDown() {
  bool wasRunning = false;
  {
    const std::lock_guard<std::mutex> lock(mu_);
    wasRunning = runs(state_);
    changeLocked(LoopEvent::shutDown);
  }
  changed_.notify_all();
  if (wasRunning && setup_.observer) setup_.observer->stopped();
}

bool WorkLoop::finishWork(std::chrono::nanoseconds within) {
  stopGracefully();
  std::unique_lock<std::mutex> lock(mu_);
  const auto until = std::min(stopBound_, waitDeadline(setup_.clock.now(), within));
  for (;;) {
    if (!inWork_) return true;
    if (state_ == LoopState::ending || setup_.clock.now() >= until) return false;
    waitStepLocked(lock, until);
  }
}

void WorkLoop::halt() {
  {
    const std::lock_guard<std::mutex> lock(mu_);
    changeLocked(LoopEvent::halt);
  }
  changed_.notify_all();
}

void WorkLoop::changeLocked(LoopEvent event) {
  const LoopState next = nextLoopState(state_, event);
  if (stopsThePass(next) && !stopsThePass(state_)) {
    stopBound_ = waitDeadline(setup_.clock.now(), kGracefulStopBound);
  }
  state_ = next;
}

Status WorkLoop::status() const {
  const std::lock_guard<std::mutex> lock(mu_);
  Status status = status_;
  status.Running = runs(state_);
  return status;
}

Status WorkLoop::currentFigures() const {
  Status status;
  const energyRecorder* store = nullptr;
  {
    const std::lock_guard<std::mutex> lock(mu_);
    status = status_;
    status.Running = runs(state_);
    store = store_.get();  // never replaced once set
    if (store == nullptr) showStoredLocked(status);
  }
  if (store != nullptr) {
    const EnergyCounters counters = store->countersSnapshot();
    status.EnergyPending = store->pendingCount();
    status.EnergyRecorded = counters.recorded;
    status.EnergyFailed = counters.failed;
    status.EnergyLastError = counters.lastErr;
  }
  return status;
}

void WorkLoop::showStoredLocked(Status& status) const {
  if (!stored_) return;
  status.EnergyPending = static_cast<std::int64_t>(stored_->Pending.size());
  status.EnergyRecorded = stored_->Recorded;
  status.EnergyFailed = stored_->Failed;
  status.EnergyLastError = stored_->LastError;
}

void WorkLoop::setLastError(std::string message) {
  const std::lock_guard<std::mutex> lock(mu_);
  status_.LastError = std::move(message);
}

void WorkLoop::loop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (!passWanted(state_) && state_ != LoopState::ending) {
      lock.unlock();
      letListingGo();
      lock.lock();
    }
    changed_.wait(lock, [this] { return passWanted(state_) || state_ == LoopState::ending; });
    if (state_ == LoopState::ending) return;
    changeLocked(LoopEvent::passBegins);
    lock.unlock();

    if (setup_.observer) setup_.observer->passBegan();
    const PassPlan plan = plan_();
    if (!plan.refusal) runPass(plan);
    if (setup_.observer) setup_.observer->passEnded(plan.pause);
    lock.lock();
    if (plan.refusal) {
      ++status_.Errors;
      status_.LastError = *plan.refusal;
    }
    changeLocked(LoopEvent::passEnds);
    changed_.notify_all();
    pauseLocked(lock, plan.pause);
  }
}

void WorkLoop::runPass(const PassPlan& plan) {
  energyRecorder* energy = nullptr;
  {
    const std::lock_guard<std::mutex> lock(mu_);
    energy = store_.get();
  }
  Control control(*this);
  const PassEventSink tell = [this](const PassEvent& event) { tellEvent(event); };
  if (plan.settings.pipeline.on) {
    const PipelineStack& stack = pipelineStack(plan.connection, plan.settings);
    workPass(stack.run, plan.settings, energy, tell, control, &listingMemory_, txLedger_.get(),
             &stack.runners);
  } else {
    workPass(passRunner(plan.connection), plan.settings, energy, tell, control, &listingMemory_,
             txLedger_.get());
  }
  saveLedger();
}

void WorkLoop::saveLedger() {
  TxLedgerFile* file = nullptr;
  {
    const std::lock_guard<std::mutex> lock(mu_);
    file = ledgerFile_.get();  // never replaced once set
  }
  // A failed write is tried again at the next event; the state file's own saves tell of a
  // folder that cannot be written.
  if (file != nullptr) (void)file->saveIfChanged(*txLedger_);
}

void WorkLoop::letListingGo() {
  if (listingMemory_.capacity() == 0) return;
  listingMemory_ = std::vector<jsonOrder>();  // "= {}" would keep the capacity
  platform::releaseFreeMemory();
}

const runnerFunc& WorkLoop::passRunner(const ConnectionSettings& connection) {
  if (runnerConnection_ == connection) return runner_;
  // Innermost first. Every pause of a layer is the loop's stop-aware wait.
  const InterruptibleSleep sleep = [this](std::chrono::milliseconds d) {
    return stopAwareSleep(d);
  };
  runnerFunc run = setup_.makeRunner(connection);
  run = newTxRetryRunner(std::move(run), sleep, setup_.retry);
  // Each transaction is confirmed in its block; the code-32 retry takes what remains.
  run = newTxConfirmRunner(std::move(run), sleep, setup_.confirm, txIndex_, txLedger_);
  runner_ = std::move(run);
  runnerConnection_ = connection;
  return runner_;
}

const WorkLoop::PipelineStack& WorkLoop::pipelineStack(const ConnectionSettings& connection,
                                                       const PassSettings& settings) {
  const Checked<KeyName>& keyName = settings.cycle.keyName;
  const int runs = settings.pipeline.runsInFlight;
  if (pipeline_ && pipeline_->connection == connection && pipeline_->keyName == keyName &&
      pipeline_->runsInFlight == runs) {
    return *pipeline_;
  }
  const InterruptibleSleep sleep = [this](std::chrono::milliseconds d) {
    return stopAwareSleep(d);
  };
  const runnerFunc chain = setup_.makeRunner(connection);
  auto account = std::make_shared<AccountReader>(chain, keyName);
  auto keeper = std::make_shared<SequenceKeeper>([account] { return account->read(); });
  const runnerFunc sequenced = newSequencedTxRunner(chain, keeper);
  PipelineStack stack;
  stack.connection = connection;
  stack.keyName = keyName;
  stack.runsInFlight = runs;
  // A transaction of the listing's pass (an energy record) waits for its block as written.
  stack.run = newTxConfirmRunner(sequenced, sleep, setup_.confirm, txIndex_, txLedger_);
  stack.runners.broadcast = sequenced;
  // The orders' blocks are looked for together, through the node's search.
  auto watcher =
      std::make_shared<BlockWatcher>(chain, keyName, sleep, setup_.confirm,
                                     newBlockConfirmer(chain, sleep, setup_.confirm, txIndex_));
  stack.runners.confirm = [watcher](RunOutput broadcast) {
    return watcher->confirm(std::move(broadcast));
  };
  stack.runners.sequencesUnsure = [keeper] { keeper->forget(); };
  stack.runners.ledger = txLedger_;
  stack.runners.runsInFlight = runs;
  pipeline_ = std::move(stack);
  return *pipeline_;
}

// The status shows the store's figures as they stood at the end of the last sweep.
void WorkLoop::copyEnergyFigures() {
  const energyRecorder* store = nullptr;
  {
    const std::lock_guard<std::mutex> lock(mu_);
    store = store_.get();
  }
  if (store == nullptr) return;
  const EnergyCounters counters = store->countersSnapshot();
  const auto pending = static_cast<std::int64_t>(store->pendingCount());
  const std::lock_guard<std::mutex> lock(mu_);
  status_.EnergyPending = pending;
  status_.EnergyRecorded = counters.recorded;
  status_.EnergyFailed = counters.failed;
  status_.EnergyLastError = counters.lastErr;
}

void WorkLoop::tellEvent(const PassEvent& event) {
  // A transaction kept or settled reaches its file before the step is told: a process ended
  // right after it still asks about it at its next start.
  saveLedger();
  if (std::holds_alternative<Swept>(event)) copyEnergyFigures();
  {
    const std::lock_guard<std::mutex> lock(mu_);
    countPassEvent(status_, event, setup_.wallClock());
  }
  tellMode(event);
  // A stamp that found its entry already there wrote nothing, so only its failure tells the
  // save's outcome; the sweep always does (it writes again while the last save failed).
  if (const auto* stamped = std::get_if<Stamped>(&event)) {
    if (stamped->outcome.persistError) tellSaveOutcome(stamped->outcome.persistError);
  } else if (const auto* swept = std::get_if<Swept>(&event)) {
    tellSaveOutcome(swept->settled.persistError);
  }
}

namespace {

// Errors of one kind differ only in numbers (the name of each save's temporary file carries the
// process id and a counter), so they are compared without their digits.
std::string errorKind(const std::string& message) {
  std::string kind;
  for (const char c : message) {
    if (c < '0' || c > '9') kind += c;
  }
  return kind;
}

}  // namespace

// Said once per distinct error, and once more when a save works again: a disk that stays full
// must not fill the console or the feed with one line per pass.
void WorkLoop::tellSaveOutcome(const MaybeError& saved) {
  if (saved) {
    std::string kind = errorKind(saved->message);
    if (unsavedError_ == kind) return;
    unsavedError_ = std::move(kind);
    tellMode(StateNotSaved{*saved});
  } else if (unsavedError_) {
    unsavedError_.reset();
    tellMode(StateSavedAgain{});
  }
}

void WorkLoop::tellMode(const PassEvent& event) {
  if (setup_.observer) setup_.observer->event(event);
  tell_(event);
}

bool WorkLoop::stopAwareSleep(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  const auto deadline = waitDeadline(setup_.clock.now(), d);
  for (;;) {
    if (state_ == LoopState::ending) return false;
    const auto now = setup_.clock.now();
    const bool stopping = stopsThePass(state_);
    if (stopping && now >= stopBound_) return false;
    if (now >= deadline) return true;
    waitStepLocked(lock, stopping ? std::min(deadline, stopBound_) : deadline);
  }
}

void WorkLoop::pauseLocked(std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds d) {
  const auto deadline = waitDeadline(setup_.clock.now(), d);
  while (state_ == LoopState::pausing && setup_.clock.now() < deadline) {
    waitStepLocked(lock, deadline);
  }
}

void WorkLoop::waitStepLocked(std::unique_lock<std::mutex>& lock,
                              std::chrono::steady_clock::time_point until) {
  const auto now = setup_.clock.now();
  if (now >= until) return;
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now);
  changed_.wait_for(lock, std::min(left, setup_.clock.longestStep));
}

}  // namespace forgeloom
