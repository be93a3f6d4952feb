// The work loop both modes run: its waits and stops, its figures, and what it says about the
// state file's saves.
#include "worker/work_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <mutex>

#include "support/fake_runner.h"
#include "support/state_files.h"
#include "support/temp_path.h"
#include "worker/pass_lines.h"

namespace forgeloom {
namespace {

namespace fs = std::filesystem;
using testing::FakeRunner;
using testing::Words;
using Clock = std::chrono::steady_clock;

TEST(WorkLoopWaits, AWaitOfAnyLengthEndsAtItsDeadlineWithoutWrappingRound) {
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(waitDeadline(now, std::chrono::nanoseconds::max()), Clock::time_point::max());
  EXPECT_EQ(waitDeadline(now, std::chrono::hours(1)), now + std::chrono::hours(1));
  EXPECT_EQ(waitDeadline(now, std::chrono::nanoseconds(-1)), now);
}

constexpr const char* kTwoOpen =
    R"([{"id":"1","status":"OPEN","job_type":"ZK_PROOF","spec_hash":"a"},)"
    R"({"id":"2","status":"OPEN","job_type":"ZK_PROOF","spec_hash":"b"}])";

// A loop in a fresh folder over a scripted chain, its console lines collected; the tests stop it
// from the chain's thread and read it from theirs.
class ConcurrentWorkLoop : public ::testing::Test {
 protected:
  ConcurrentWorkLoop() : inDir_(dir_.path()) {}

  void makeLoop(WorkLoopSetup setup = {}) {
    setup.workerName = "w";
    setup.makeRunner = [this](const ConnectionSettings& connection) {
      runnersBuiltFor_.push_back(connection.node.text());
      return chain_.runner();
    };
    PassPlan plan;
    plan.settings = {{"w", "1nulox", "2nulox"}, ""};
    plan.pause = pause_;
    loop_ = std::make_unique<WorkLoop>(
        std::move(setup),
        [this, plan] {
          PassPlan next = plan;
          next.connection.node = node_;
          return next;
        },
        [this](const PassEvent& event) {
          const std::lock_guard<std::mutex> lock(mu_);
          for (const std::string& line : consoleLines(event)) lines_.push_back(line);
          said_.notify_all();
        });
  }

  // Waits (bounded, generously) until a line begins with `start`; the lines so far.
  std::vector<std::string> waitForLine(const std::string& start) {
    std::unique_lock<std::mutex> lock(mu_);
    const bool seen = said_.wait_for(lock, std::chrono::seconds(30), [&] {
      return std::any_of(lines_.begin(), lines_.end(),
                         [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    });
    EXPECT_TRUE(seen) << "no line began with " << start;
    return lines_;
  }

  std::size_t callsOf(const Words& prefix) const { return chain_.callsStartingWith(prefix).size(); }

  testing::TempDir dir_;
  testing::ScopedWorkingDirectory inDir_;
  FakeRunner chain_;
  std::chrono::nanoseconds pause_ = std::chrono::hours(1);
  std::string node_ = "tcp://a:26657";        // the loop thread's: each pass's connection
  std::vector<std::string> runnersBuiltFor_;  // the loop thread's: a node per runner built
  std::mutex mu_;
  std::condition_variable said_;
  std::vector<std::string> lines_;
  std::unique_ptr<WorkLoop> loop_;  // last: it goes first, with its thread
};

RunOutput sequenceMismatch() {
  RunOutput out = testing::failed(R"({"code":32})", "account sequence mismatch");
  out.rejectedCode = TxCode{std::string(kFrameworkCodespace), kSequenceMismatchCode};
  return out;
}

// A stop given while the first order's commit waits to be retried: the pause is waited out, the
// commit taken and the result submitted, and the second order is not started.
TEST_F(ConcurrentWorkLoop, AStopLetsTheOrderInFlightFinishItsCycle) {
  int commits = 0;
  chain_.reply = [&](const Words& w) {
    if (w[0] == "query") return testing::succeeded(kTwoOpen);
    if (w[0] == "tx" && w[2] == "commit-work" && ++commits == 1) {
      loop_->stopGracefully();
      return sequenceMismatch();
    }
    return testing::succeeded("{}");
  };
  WorkLoopSetup setup;
  setup.energy = false;
  setup.retry.pause = std::chrono::milliseconds(20);
  makeLoop(setup);
  ASSERT_FALSE(loop_->start().refused);
  waitForLine("\u2713 submitted result");
  EXPECT_TRUE(loop_->finishWork());
  EXPECT_FALSE(loop_->status().Running);
  loop_.reset();
  EXPECT_EQ(
      chain_.calls(),
      (std::vector<Words>{
          {"query", "work", "orders"},
          {"tx", "work", "commit-work", "1", "1nulox", "--from", "w", "--fees", "2nulox", "--yes"},
          {"tx", "work", "commit-work", "1", "1nulox", "--from", "w", "--fees", "2nulox", "--yes"},
          {"tx", "work", "submit-result", "1", resultDigest("a", "w"), "--from", "w", "--fees",
           "2nulox", "--yes"}}));
}

// The clock of the loop's waits, moved by hand.
struct HandClock {
  std::mutex mu;
  Clock::time_point now{std::chrono::hours(1)};
  LoopClock clock() {
    return {[this] {
              const std::lock_guard<std::mutex> lock(mu);
              return now;
            },
            std::chrono::milliseconds(1)};
  }
  void advance(std::chrono::nanoseconds by) {
    const std::lock_guard<std::mutex> lock(mu);
    now += std::chrono::duration_cast<Clock::duration>(by);
  }
};

// The graceful stop is bounded: once its minute has passed, a pause that is still waiting ends,
// and the commit it was waiting to retry stays refused (no submit follows).
TEST_F(ConcurrentWorkLoop, AfterTheStopBoundAPauseEndsAtOnce) {
  HandClock time;
  std::mutex m;
  std::condition_variable committed;
  bool stopped = false;
  chain_.reply = [&](const Words& w) {
    if (w[0] == "query") return testing::succeeded(kTwoOpen);
    if (w[0] == "tx" && w[2] == "commit-work") {
      loop_->stopGracefully();
      const std::lock_guard<std::mutex> lock(m);
      stopped = true;
      committed.notify_all();
      return sequenceMismatch();
    }
    return testing::succeeded("{}");
  };
  WorkLoopSetup setup;
  setup.energy = false;
  setup.retry.pause = std::chrono::hours(2);
  setup.retry.window = std::chrono::hours(3);
  setup.clock = time.clock();
  makeLoop(setup);
  ASSERT_FALSE(loop_->start().refused);
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(committed.wait_for(lock, std::chrono::seconds(30), [&] { return stopped; }));
  }
  time.advance(kGracefulStopBound);
  waitForLine("commit failed: account sequence mismatch");
  loop_.reset();
  EXPECT_EQ(callsOf({"tx", "work", "commit-work"}), 1u);
  EXPECT_EQ(callsOf({"tx", "work", "submit-result"}), 0u);
}

// The current figures (the metrics') come from the state file as soon as the store is open,
// before any pass, and the pending count follows each stamp; the status shows the energy figures
// as they stood at the end of the last sweep, all zero before the first.
TEST_F(ConcurrentWorkLoop, EnergyFiguresComeFromTheStateFileAndFollowEachStamp) {
  std::ofstream(kEnergyStateFileName)
      << R"({"pending":{"9":{"order_id":9,"submitted_at":"2025-01-01T00:00:00Z"}},)"
      << R"("recorded":5,"failed":2,"last_error":"earlier"})";
  std::int64_t pendingAtSecondSubmit = -1;
  std::int64_t shownAtSecondSubmit = -1;
  chain_.reply = [&](const Words& w) {
    if (w[0] == "query") return testing::succeeded(kTwoOpen);
    if (w[0] == "keys") return testing::succeeded("velmora1worker\n");
    if (w[2] == "submit-result" && w[3] == "2") {
      pendingAtSecondSubmit = loop_->currentFigures().EnergyPending;
      shownAtSecondSubmit = loop_->status().EnergyPending;
    }
    return testing::succeeded("{}");
  };
  makeLoop();
  ASSERT_FALSE(loop_->openStore().refused);
  const Status shownAtStart = loop_->status();
  EXPECT_EQ(shownAtStart.EnergyPending, 0);
  EXPECT_EQ(shownAtStart.EnergyRecorded, 0);
  EXPECT_EQ(shownAtStart.EnergyFailed, 0);
  EXPECT_EQ(shownAtStart.EnergyLastError, "");
  const Status atStart = loop_->currentFigures();
  EXPECT_EQ(atStart.EnergyPending, 1);
  EXPECT_EQ(atStart.EnergyRecorded, 5);
  EXPECT_EQ(atStart.EnergyFailed, 2);
  EXPECT_EQ(atStart.EnergyLastError, "earlier");
  EXPECT_FALSE(atStart.LastPoll);
  ASSERT_FALSE(loop_->start().refused);
  waitForLine("\u23f3 energy pending for order 2");
  EXPECT_EQ(pendingAtSecondSubmit, 2);  // order 1's stamp counted at once
  EXPECT_EQ(shownAtSecondSubmit, 0);    // no sweep yet
  EXPECT_EQ(loop_->currentFigures().EnergyPending, 3);
  // The sweep after the orders copies the figures into the status.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (loop_->status().EnergyRecorded != 5 && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const Status swept = loop_->status();
  EXPECT_EQ(swept.EnergyPending, 3);
  EXPECT_EQ(swept.EnergyRecorded, 5);
  EXPECT_EQ(swept.EnergyFailed, 2);
  EXPECT_EQ(swept.EnergyLastError, "earlier");
}

// The Stop button during a pass: the pass works its remaining orders and runs its sweep, with
// the status saying stopped at once; then no further pass, however short the pause.
TEST_F(ConcurrentWorkLoop, TheStopButtonLetsThePassInFlightWorkItsRemainingOrders) {
  std::ofstream(kEnergyStateFileName) << R"({"recorded":4})";
  bool runningAfterStop = true;
  chain_.reply = [&](const Words& w) {
    if (w[0] == "query") return testing::succeeded(kTwoOpen);
    if (w[0] == "keys") return testing::succeeded("velmora1worker\n");
    if (w[2] == "commit-work" && w[3] == "1") {
      loop_->stop();
      runningAfterStop = loop_->status().Running;
    }
    return testing::succeeded("{}");
  };
  pause_ = std::chrono::nanoseconds::zero();
  makeLoop();
  ASSERT_FALSE(loop_->start().refused);
  waitForLine("\u23f3 energy pending for order 2");
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (loop_->status().EnergyRecorded != 4 && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(loop_->status().EnergyRecorded, 4);  // the sweep ran
  EXPECT_EQ(loop_->status().EnergyPending, 2);
  EXPECT_FALSE(runningAfterStop);
  loop_.reset();
  EXPECT_EQ(callsOf({"query", "work", "orders"}), 1u);
  EXPECT_EQ(callsOf({"tx", "work", "submit-result"}), 2u);
}

// The runner stack lives from pass to pass (its runner sizes each output by the last of its kind)
// and is built again only for a pass on another connection.
TEST_F(ConcurrentWorkLoop, TheRunnerIsBuiltOncePerConnection) {
  int listings = 0;
  bool fourth = false;
  chain_.reply = [&](const Words& w) {
    if (w[0] == "query" && ++listings == 2) node_ = "tcp://b:26657";
    if (listings == 4) {
      loop_->stop();
      const std::lock_guard<std::mutex> lock(mu_);
      fourth = true;
      said_.notify_all();
    }
    return testing::succeeded("[]");
  };
  WorkLoopSetup setup;
  setup.energy = false;
  pause_ = std::chrono::nanoseconds::zero();
  makeLoop(setup);
  ASSERT_FALSE(loop_->start().refused);
  {
    std::unique_lock<std::mutex> lock(mu_);
    ASSERT_TRUE(said_.wait_for(lock, std::chrono::seconds(30), [&] { return fourth; }));
  }
  ASSERT_TRUE(loop_->finishWork());
  loop_.reset();
  EXPECT_EQ(listings, 4);
  EXPECT_EQ(runnersBuiltFor_, (std::vector<std::string>{"tcp://a:26657", "tcp://b:26657"}));
}

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The memory allocated and not freed, as the C library counts it: in every thread's heap, and
// in blocks mapped on their own.
std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// While the loop runs, the last listing's memory is kept for the next pass; a loop that stopped
// lets it go, so that a dashboard stopped for days does not hold a listing of megabytes.
TEST_F(ConcurrentWorkLoop, AStoppedLoopLetsTheListingsMemoryGo) {
  std::string listing = "[";
  for (int id = 1; id <= 20000; ++id) {
    listing += (id > 1 ? "," : "") + std::string(R"({"id":")") + std::to_string(id) +
               R"(","status":"ORDER_STATUS_PAID","job_type":"JOB_ZK_PROOF","spec_hash":")" +
               std::string(64, 'a') + R"("})";
  }
  listing += "]";
  chain_.reply = [&](const Words&) { return testing::succeeded(listing); };
  WorkLoopSetup setup;
  setup.energy = false;
  makeLoop(setup);  // an hour's pause after each pass
  const std::size_t before = heapInUse();
  constexpr std::size_t kListingBytes = 20000 * (sizeof(jsonOrder) + 64);  // less than it holds
  ASSERT_FALSE(loop_->start().refused);
  const auto waitFor = [](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return loop_->status().LastPoll.has_value(); }));
  EXPECT_GT(heapInUse(), before + kListingBytes);
  loop_->stop();
  EXPECT_TRUE(waitFor([&] { return heapInUse() < before + kListingBytes / 4; }))
      << heapInUse() - before << " bytes more than before the start";
}
#endif

// With energy recording off, the state file is not read, moved, locked or written.
TEST_F(ConcurrentWorkLoop, EnergyOffLeavesTheStateFileAlone) {
  std::ofstream(kEnergyStateFileName) << "not json";
  chain_.reply = [](const Words& w) {
    return testing::succeeded(w[0] == "query" ? kTwoOpen : "{}");
  };
  WorkLoopSetup setup;
  setup.energy = false;
  makeLoop(setup);
  const LoopStart started = loop_->start();
  EXPECT_FALSE(started.refused);
  EXPECT_FALSE(started.setAsideLine);
  waitForLine("\u2713 submitted result");
  loop_.reset();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{kEnergyStateFileName});
  EXPECT_EQ(testing::readAll(kEnergyStateFileName), "not json");
}

// A save that keeps failing with the same error is said once, not once per pass, and once more
// when a save works again.
TEST_F(ConcurrentWorkLoop, AnUnsavedStateIsSaidOncePerErrorAndAgainWhenSavingWorks) {
  int listings = 0;
  chain_.reply = [&](const Words& w) {
    if (w[0] == "keys") return testing::succeeded("velmora1worker\n");
    if (w[0] != "query") return testing::succeeded("{}");
    ++listings;
    // A folder where the file should be: every save of the state fails, the same way.
    if (listings == 1) fs::create_directory(kEnergyStateFileName);
    if (listings == 4) fs::remove(kEnergyStateFileName);
    return testing::succeeded(
        listings == 1 ? R"([{"id":"1","status":"OPEN","job_type":"ZK_PROOF"}])" : "[]");
  };
  pause_ = std::chrono::nanoseconds::zero();
  makeLoop();
  ASSERT_FALSE(loop_->start().refused);
  waitForLine("energy: state saved again");
  loop_->stop();
  ASSERT_TRUE(loop_->finishWork());
  std::vector<std::string> saves;
  {
    const std::lock_guard<std::mutex> lock(mu_);
    for (const std::string& line : lines_) {
      if (line.rfind("energy: state", 0) == 0) saves.push_back(line.substr(0, 24));
    }
  }
  EXPECT_EQ(saves,
            (std::vector<std::string>{"energy: state not saved:", "energy: state saved agai"}));
  loop_.reset();  // a listing may still run after the work has finished
  EXPECT_GE(listings, 4);
}

// Writes down what the loop tells it, one word each, in order.
class RecordingObserver final : public LoopObserver {
 public:
  void event(const PassEvent& event) override {
    add(std::holds_alternative<Listed>(event) ? "listed" : "event");
  }
  void passEnded(std::chrono::nanoseconds pause) override {
    add("ended " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(pause).count()));
  }
  void startRefused() override { add("refused"); }
  void stopped() override { add("stopped"); }

  // Waits (bounded, generously) for the word; the words so far.
  std::vector<std::string> waitFor(const std::string& word) {
    std::unique_lock<std::mutex> lock(mu_);
    EXPECT_TRUE(told_.wait_for(
        lock, std::chrono::seconds(30),
        [&] { return std::find(words_.begin(), words_.end(), word) != words_.end(); }))
        << "never told " << word;
    return words_;
  }

 private:
  void add(std::string word) {
    const std::lock_guard<std::mutex> lock(mu_);
    words_.push_back(std::move(word));
    told_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable told_;
  std::vector<std::string> words_;
};

// The observer hears each event of a pass, then the pass's end with the pause that follows, and
// a stop; a stop of a loop that does not run is not one.
TEST_F(ConcurrentWorkLoop, TheObserverHearsTheEventsThenThePassesEndAndTheStop) {
  chain_.reply = [](const Words& w) { return testing::succeeded(w[0] == "query" ? "[]" : "{}"); };
  const auto observer = std::make_shared<RecordingObserver>();
  WorkLoopSetup setup;
  setup.energy = false;
  setup.observer = observer;
  makeLoop(setup);
  ASSERT_FALSE(loop_->start().refused);
  EXPECT_EQ(observer->waitFor("ended 3600"), (std::vector<std::string>{"listed", "ended 3600"}));
  loop_->stop();
  loop_->stop();
  EXPECT_EQ(observer->waitFor("stopped"),
            (std::vector<std::string>{"listed", "ended 3600", "stopped"}));
}

// A start that cannot open the energy store is told as refused.
TEST_F(ConcurrentWorkLoop, TheObserverHearsARefusedStart) {
  const auto observer = std::make_shared<RecordingObserver>();
  WorkLoopSetup setup;
  setup.observer = observer;
  makeLoop(setup);
  WorkLoopSetup other;
  other.workerName = "w";
  WorkLoop holder(
      other, [] { return PassPlan{}; }, [](const PassEvent&) {});
  ASSERT_FALSE(holder.openStore().refused);
  ASSERT_TRUE(loop_->start().refused);
  EXPECT_EQ(observer->waitFor("refused"), std::vector<std::string>{"refused"});
}

}  // namespace
}  // namespace forgeloom
