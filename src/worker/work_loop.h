#pragma once
// The work loop both modes run, on a thread of its own: a pass with the settings its mode gives
// for it, then the poll pause, until stopped. It owns what every mode shares: the energy store and
// the lock on its state file, the figures (Status), the thread, the pause and the stop-aware waits
// of the layers over the chain program. It tells each event of a pass to its mode's sink.
//
// Starting and stopping:
// - start opens the energy store at the first start (when energy recording is on) and launches
//   the thread then; later starts wake it. Passes never overlap: there is one thread.
// - stop (the Stop button) lets the pass in flight run to its end, its remaining orders and its
//   sweep included; the poll pause after it ends at once and no further pass starts. A start
//   while a stopped pass finishes runs the next pass as soon as it has ended.
// - stopGracefully (a termination request) is shorter: the poll pause ends at once, the listing
//   ends between its pages, and no further order, sweep or pass starts; an order's cycle (or the
//   sweep) in flight finishes, its waits (a retry pause) waited out as usual, for at most
//   kGracefulStopBound after the stop, after which they end at once.
// - halt ends every wait at once; the destructor halts and joins the thread.
// - shutDown is the stop of a process that is ending: it stops gracefully, and every later start
//   is refused (it would start nothing: the process ends once the work in flight has finished).
//
// Locks: mu_ (the state lock) guards the figures and the start and stop state; every wait of the
// thread and of the layers waits on changed_ under it, so a stop wakes them without a
// std::stop_callback (whose destructor can hang with GCC 12's MinGW-w64 runtime). No chain
// program runs and no sink is called while mu_ is held. startMu_ orders starts (opening the store
// reads and may rename the state file) and is taken before mu_. The store's own lock is a leaf.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "chain/runner.h"
#include "chain/tx_confirm.h"
#include "chain/tx_ledger.h"
#include "chain/tx_ledger_file.h"
#include "chain/tx_retry.h"
#include "energy/energy_recorder.h"
#include "platform/folder_lock.h"
#include "worker/loop_observer.h"
#include "worker/loop_status.h"
#include "worker/pass_events.h"
#include "worker/work_pass.h"

namespace forgeloom {

// Builds the runner of one pass (the chain program, observed by the metrics in the commands);
// replaceable so that tests can stand in for the chain program.
using PassRunnerFactory = std::function<runnerFunc(const ConnectionSettings&)>;

// How long the work in flight may take to finish after a graceful stop.
inline constexpr std::chrono::minutes kGracefulStopBound{1};

// The steady clock of the loop's waits; replaceable so that tests can move time by hand.
struct LoopClock {
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  // A wait is made in steps of at most this long and the clock read again after each, so no
  // platform's timed wait sees a huge value (and a clock moved by hand is seen).
  std::chrono::nanoseconds longestStep = std::chrono::hours(24);
};

// What one pass works with; the mode gives it before each pass.
struct PassPlan {
  ConnectionSettings connection;
  PassSettings settings;
  std::chrono::nanoseconds pause{};  // after the pass; zero or less: none
  // Set: the pass is not run and this is counted as its error (the pause is still waited).
  std::optional<std::string> refusal;
};
using PassPlanner = std::function<PassPlan()>;

struct WorkLoopSetup {
  std::string stateDir = ".";  // the folder of the energy state file
  std::string workerName;      // the key whose energy is recorded
  bool energy = true;          // off: the state file is never read, locked or written
  PassRunnerFactory makeRunner = [](const ConnectionSettings& c) { return newRunner(c); };
  TxRetryOptions retry;      // of the code-32 retry layer
  TxConfirmOptions confirm;  // of the block confirmation layer
  LoopClock clock;
  // The wall clock of the last poll.
  std::function<std::chrono::system_clock::time_point()> wallClock = std::chrono::system_clock::now;
  // Sees the loop beside its mode (the metrics); none when null.
  std::shared_ptr<LoopObserver> observer;
};

// What opening the energy store did.
struct StoreOpening {
  // Nothing was opened: another process holds the folder's state file, or its lock could not be
  // taken. Nothing was read or moved.
  MaybeError refused;
  // The state file was unreadable: the one line that says where it went (or that it stayed).
  std::optional<std::string> setAsideLine;
  // The same for the file of the transactions left unconfirmed.
  std::optional<std::string> ledgerAsideLine;
  bool stateRead = false;  // a state file was read: the figures are its own
};

// What a start did.
struct LoopStart {
  bool alreadyRunning = false;                 // nothing changed
  bool shuttingDown = false;                   // nothing started: the process is ending
  MaybeError refused;                          // nothing started: the store could not be opened
  std::optional<std::string> setAsideLine;     // told once, at the start that opened the store
  std::optional<std::string> ledgerAsideLine;  // as setAsideLine, for the unconfirmed ones
};

// The latest moment of a wait of d begun at now: now + d, or the clock's last moment when that
// sum would not fit (a wait of years must not wrap round into the past and end at once).
std::chrono::steady_clock::time_point waitDeadline(std::chrono::steady_clock::time_point now,
                                                   std::chrono::nanoseconds d);

class WorkLoop {
 public:
  // `plan` and `tell` are called on the loop's thread, `tell` with every event of a pass and
  // with the state file's save outcome when it changes.
  WorkLoop(WorkLoopSetup setup, PassPlanner plan, PassEventSink tell);
  ~WorkLoop();
  WorkLoop(const WorkLoop&) = delete;
  WorkLoop& operator=(const WorkLoop&) = delete;

  // Takes the state file's lock and reads the store, once (start does it when it was not done).
  // With energy recording off, does nothing.
  StoreOpening openStore();
  // Shows the energy figures of the folder's state file until the store is opened (serve, whose
  // loop may start long after the process): the file is only read, nothing is locked or moved,
  // and an unreadable file shows none. With energy recording off, does nothing.
  void showStoredFigures();
  LoopStart start();
  // The Stop button: no pass starts after the one in flight, which works its remaining orders
  // and its sweep to the end; the pause after it ends at once. Nothing when not running.
  void stop();
  // The graceful stop of a termination request (see above): the pass in flight ends after the
  // order or sweep in flight.
  void stopGracefully();
  // The graceful stop for good: the process is ending (see above).
  void shutDown();
  // stopGracefully, then waits until no order's cycle or sweep is in flight: at most `within`,
  // and never past kGracefulStopBound after the stop. True when none is.
  bool finishWork(std::chrono::nanoseconds within = kGracefulStopBound);
  // Ends every wait at once; the thread ends after the run in flight.
  void halt();

  // The figures as the status tells them: the energy figures are those copied at the end of the
  // last sweep (all zero before the first), whatever the state file held at the start. Safe
  // from any thread.
  Status status() const;
  // The figures with the energy store's read at this moment (before the store is opened, those
  // of showStoredFigures): what the metrics show. Safe from any thread.
  Status currentFigures() const;
  // Puts an error of the mode's own (a refused start) in the status.
  void setLastError(std::string message);

 private:
  class Control;

  void loop();
  void runPass(const PassPlan& plan);
  // The layers over the chain program for a pass on this connection. The one place they are put
  // together. The stack is kept from pass to pass and built again only when the connection
  // changes: its runner remembers how large each kind of output was, so a listing of megabytes
  // is read straight into a string of its size instead of regrowing one from scratch each pass.
  const runnerFunc& passRunner(const ConnectionSettings& connection);
  // A loop that stopped lets the memory of its last listing go, back to the system: a dashboard
  // may stay stopped for days.
  void letListingGo();
  void showStoredLocked(Status& status) const;
  void copyEnergyFigures();
  void tellEvent(const PassEvent& event);
  // To the observer, then the mode.
  void tellMode(const PassEvent& event);
  void tellSaveOutcome(const MaybeError& saved);
  // A pause of a layer: true when it was waited out, false when a halt or the stop bound ended it.
  bool stopAwareSleep(std::chrono::milliseconds d);
  void pauseLocked(std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds d);
  void waitStepLocked(std::unique_lock<std::mutex>& lock,
                      std::chrono::steady_clock::time_point until);

  const WorkLoopSetup setup_;
  const PassPlanner plan_;
  const PassEventSink tell_;
  // What the node said of its transaction index, kept across the passes' runners.
  const std::shared_ptr<TxIndexNotice> txIndex_ = std::make_shared<TxIndexNotice>();
  // The transactions left unconfirmed, asked about again in later passes; kept across the
  // passes' runners, and in its file beside the energy state file while the store is open.
  const std::shared_ptr<TxLedger> txLedger_ = std::make_shared<TxLedger>();
  std::unique_ptr<TxLedgerFile> ledgerFile_;  // set once under startMu_ and mu_, as store_

  std::mutex startMu_;                               // taken before mu_
  std::unique_ptr<platform::FolderLock> stateLock_;  // under startMu_; held while the loop lives
  std::unique_ptr<energyRecorder> store_;            // set once under startMu_ and mu_
  std::optional<energyState> stored_;                // under mu_: shown while there is no store_

  mutable std::mutex mu_;
  std::condition_variable changed_;
  Status status_;          // under mu_ (its energy figures are those of the last sweep)
  bool running_ = false;   // started and not stopped
  bool restart_ = false;   // started since the last pass began: no pause before the next
  bool inPass_ = false;    // a pass runs
  bool stopping_ = false;  // a stop was given during the pass that runs
  bool inWork_ = false;    // an order's cycle or the sweep runs
  bool halted_ = false;    // every wait ends at once
  bool quit_ = false;      // the thread ends
  bool closed_ = false;    // shut down: no start any more
  std::chrono::steady_clock::time_point stopBound_{};  // when stopping_: waits end from then
  std::thread thread_;                                 // launched at the first start

  // The loop thread's only: the kind of the save error last told (see tellSaveOutcome).
  std::optional<std::string> unsavedError_;
  // The loop thread's only: the runner stack of the last pass and its connection.
  std::optional<ConnectionSettings> runnerConnection_;
  runnerFunc runner_;
  // The loop thread's only: the orders of the last listing, whose memory the next pass reads its
  // listing into while the loop runs (see letListingGo).
  std::vector<jsonOrder> listingMemory_;
};

}  // namespace forgeloom
