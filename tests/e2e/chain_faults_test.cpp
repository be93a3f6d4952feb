// The chain program failing in every way it can (an exit status, a signal, a hang past the time
// limit, garbage, or gone from PATH between passes): each loop reports the failure and its next
// pass works as soon as the chain program does.
#include <csignal>
#include <filesystem>
#include <fstream>

#include "dashboard/dashboard.h"
#include "e2e/harness.h"
#include "support/loop_dashboard.h"
#include "support/temp_path.h"

namespace forgeloom::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOpenOrder =
    R"([{"id":"5","status":"OPEN","job_type":"ZK_PROOF","spec_hash":"ab"}])";

#ifdef _WIN32
constexpr const char* kNotFound = "exec: \"velmorad\": executable file not found in %PATH%";
#else
constexpr const char* kNotFound = "exec: \"velmorad\": executable file not found in $PATH";
#endif

bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

// A scripted chain program of the test's own in root/bin, so that it can be taken away and put
// back without disturbing other tests.
class ChainFaults : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    program_ = bin_ / testing::programFileName("velmorad");
    fs::copy_file(hostPath(FORGELOOM_CHAIN_DIR) + "/" + testing::programFileName("velmorad"),
                  program_);
  }

  // Renames the program away or back; a running copy may hold it a moment on Windows.
  void move(const fs::path& from, const fs::path& to) {
    std::error_code error;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::rename(from, to, error), error) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << error.message();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void takeAway() { move(program_, root_ / "velmorad.away"); }
  void putBack() { move(root_ / "velmorad.away", program_); }

  // Forgets every scripted reply and count, so a case starts from a chain that answers nothing.
  void clearScript() {
    for (const auto& entry : fs::directory_iterator(chainDir_)) fs::remove(entry.path());
  }

  std::vector<std::string> environment() const {
    return {"PATH=" + bin_.string(), "SCRIPTED_CHAIN_DIR=" + chainDir_.string()};
  }

  fs::path bin_;
  fs::path program_;
};

TEST_F(ChainFaults, RunLoopReportsAProgramGoneFromPathAndWorksWhenItIsBack) {
  respond("query-work-orders", kOpenOrder);
  Running worker({"run", "-poll", "20ms", "-energy=false"}, workDir_, environment());
  ASSERT_TRUE(worker.waitForOutContaining("for order 5\n"));

  takeAway();
  const std::string pollError = std::string("poll error: ") + kNotFound + "\n";
  ASSERT_TRUE(worker.waitForOutContaining(pollError));

  putBack();
  std::size_t seen = 0;
  ASSERT_TRUE(worker.waitForOut([&](const std::string& out) {
    seen = out.rfind(pollError);
    return has(out.substr(seen), "\u2713 submitted result");
  }));
  const Finished stopped = worker.stop();
  // The process went on through every pass: nothing it met ended it.
  EXPECT_EQ(stopped.exitStatus, kStoppedStatus);
  EXPECT_EQ(stopped.err, "");
}

// The dashboard loop in this process, over the real runner with a short time limit, so that a
// hang costs seconds rather than two minutes.
class DashboardChainFaults : public ChainFaults {
 protected:
  // Far above what a healthy run here takes, even with megabytes of output on a busy machine.
  static constexpr std::chrono::milliseconds kLimit{3000};

  void SetUp() override {
    ChainFaults::SetUp();
    path_ = std::make_unique<testing::ScopedEnv>("PATH", bin_.string());
    script_ = std::make_unique<testing::ScopedEnv>("SCRIPTED_CHAIN_DIR", chainDir_.string());
    inWork_ = std::make_unique<testing::ScopedWorkingDirectory>(workDir_);
  }
  void TearDown() override {
    inWork_.reset();
    script_.reset();
    path_.reset();
    ChainFaults::TearDown();
  }

  std::unique_ptr<dashboard> startDashboard() {
    std::unique_ptr<dashboard> d =
        testing::loopDashboard([](const ConnectionSettings& c) { return newRunner(c, kLimit); }, 0);
    EXPECT_FALSE(d->startLoop().refused);
    return d;
  }

  // Waits, generously, until the status satisfies done; gives the status at that moment.
  static Status waitFor(dashboard& d, const std::function<bool(const Status&)>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const Status status = d.loopFigures();
      if (done(status)) return status;
      if (std::chrono::steady_clock::now() >= until) {
        ADD_FAILURE() << "condition never held; last error: " << status.LastError;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::unique_ptr<testing::ScopedEnv> path_;
  std::unique_ptr<testing::ScopedEnv> script_;
  std::unique_ptr<testing::ScopedWorkingDirectory> inWork_;
};

TEST_F(DashboardChainFaults, EachFaultIsTheLastErrorUntilTheNextGoodPass) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string lastError;
  };
  const auto reply = [this](const std::string& kind, const std::string& out, int status = 0) {
    respond(kind, out, status);
  };
  const auto extra = [this](const std::string& kind, const std::string& ext,
                            const std::string& value) {
    std::ofstream(chainDir_ / (kind + "." + ext)) << value;
  };
  const std::string limit = "velmorad: killed after the time limit of 3s";
  const std::vector<Case> cases{
      {"exit status", [&] { reply("query-work-orders", "[]", 3); }, "poll: exit status 3"},
      {"hang",
       [&] {
         reply("query-work-orders", "[]");
         extra("query-work-orders", "sleep", "60000");
       },
       "poll: " + limit},
      {"binary", [&] { reply("query-work-orders", std::string("\x00\xff\x01", 3)); },
       "parse: invalid character '\\x00' looking for beginning of value"},
      {"partial JSON", [&] { reply("query-work-orders", R"({"orders":[{"id":"1")"); },
       "parse: unexpected end of JSON input"},
      {"huge", [&] { reply("query-work-orders", std::string(4 << 20, '{')); },
       "parse: invalid character '{' looking for beginning of object key string"},
      {"gone from PATH", [&] { takeAway(); }, std::string("poll: ") + kNotFound},
      {"commit hangs",
       [&] {
         reply("query-work-orders", kOpenOrder);
         reply("tx-work-commit-work", "{}");
         extra("tx-work-commit-work", "sleep", "60000");
       },
       "commit: " + limit},
      {"submit hangs",
       [&] {
         reply("query-work-orders", kOpenOrder);
         reply("tx-work-submit-result", "{}");
         extra("tx-work-submit-result", "sleep", "60000");
       },
       "submit: " + limit},
#ifndef _WIN32  // signals are POSIX
      {"listing killed by a signal",
       [&] {
         reply("query-work-orders", "[");
         extra("query-work-orders", "signal", std::to_string(SIGTERM));
       },
       "poll: signal: terminated"},
      {"commit killed by a signal",
       [&] {
         reply("query-work-orders", kOpenOrder);
         reply("tx-work-commit-work", "{}");
         extra("tx-work-commit-work", "signal", std::to_string(SIGKILL));
       },
       "commit: signal: killed"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearScript();
    c.fault();
    std::unique_ptr<dashboard> d = startDashboard();
    const Status failed =
        waitFor(*d, [&](const Status& s) { return s.Errors > 0 && !s.LastError.empty(); });
    EXPECT_EQ(failed.LastError, c.lastError);
    // A listing run that failed sets the poll time, and so do the order's faults, which come
    // after a listing that was read; a listing that could not be decoded leaves it unset.
    EXPECT_EQ(failed.LastPoll.has_value(), c.lastError.rfind("parse: ", 0) != 0);

    // The chain program mends: the next pass lists, commits and submits.
    if (!fs::exists(program_)) putBack();
    clearScript();
    respond("query-work-orders", kOpenOrder);
    const Status mended = waitFor(*d, [&](const Status& s) {
      return s.LastError.empty() && s.Submitted > 0 && s.LastPoll.has_value();
    });
    EXPECT_TRUE(mended.Running);
    d->stopLoop();
    d.reset();  // waits for the loop task
  }
}

}  // namespace
}  // namespace forgeloom::e2e
