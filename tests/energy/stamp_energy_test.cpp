#include "energy/stamp_energy.h"

#include <gtest/gtest.h>

#include "support/fake_runner.h"
#include "support/temp_path.h"

namespace forgeloom {
namespace {

using testing::FakeRunner;
using testing::Words;

class Stamp : public ::testing::Test {
 protected:
  StampOutcome stampWith(const std::string& id, std::chrono::milliseconds sinceCommit) {
    CommitMarks marks = takeCommitMarks();
    marks.committedAt -= sinceCommit;
    return stampEnergy(*store_, chain_.runner(), id, marks);
  }

  testing::TempDir dir_;
  FakeRunner chain_;
  std::unique_ptr<energyRecorder> store_ = newEnergyRecorder(dir_.path().string(), "w");
};

TEST_F(Stamp, PendingEntryCarriesTheSampleAndWholeSeconds) {
  chain_.reply = [](const Words&) { return testing::succeeded("velmora1abc\n"); };
  const StampOutcome outcome = stampWith("0042", std::chrono::milliseconds(2700));
  ASSERT_EQ(outcome.kind, StampOutcome::Kind::pending);
  const auto pending = store_->pendingSnapshot();
  ASSERT_EQ(pending.count("42"), 1u);
  const PendingEnergy& entry = pending.at("42");
  EXPECT_EQ(entry.OrderID, 42u);
  EXPECT_EQ(entry.ExecSeconds, 2);
  EXPECT_EQ(entry.WorkerAddr, "velmora1abc");
  EXPECT_EQ(entry.SampleJSON, outcome.sampleJSON);
  EXPECT_EQ(outcome.sampleJSON.rfind(R"({"tdp_watts":)", 0), 0u) << outcome.sampleJSON;
  // The interval is under a second, so it counts as one.
  EXPECT_EQ(entry.Sample.WallSeconds, 1);

  // The address is cached: a second stamp runs no child process.
  EXPECT_EQ(stampWith("43", std::chrono::milliseconds(0)).kind, StampOutcome::Kind::pending);
  EXPECT_EQ(chain_.calls().size(), 1u);
}

// A submit whose block was waited for: the measured interval ends when its broadcast came back,
// so the wait for the block is in neither the seconds nor the sample (the stamp is the one it
// would be without confirmation).
TEST_F(Stamp, TheIntervalEndsWhenTheSubmitsBroadcastCameBack) {
  chain_.reply = [](const Words&) { return testing::succeeded("velmora1abc\n"); };
  CommitMarks marks = takeCommitMarks();
  const auto now = std::chrono::steady_clock::now();
  marks.committedAt = now - std::chrono::seconds(62);  // a minute of waiting for the block
  marks.sampler.wall0 = marks.committedAt;
  const RunEndMarks broadcastEnded{marks.committedAt + std::chrono::milliseconds(2700),
                                   marks.sampler.cpu0 + 0.5};
  const StampOutcome outcome = stampEnergy(*store_, chain_.runner(), "42", marks, broadcastEnded);
  ASSERT_EQ(outcome.kind, StampOutcome::Kind::pending);
  const PendingEnergy entry = store_->pendingSnapshot().at("42");
  EXPECT_EQ(entry.ExecSeconds, 2);
  EXPECT_DOUBLE_EQ(entry.Sample.WallSeconds, 2.7);
  EXPECT_DOUBLE_EQ(entry.Sample.CPUSeconds, 0.5);
}

TEST_F(Stamp, BadIdAndMissingAddressStampNothing) {
  chain_.reply = [](const Words&) { return testing::failed("", "exit status 1"); };
  EXPECT_EQ(stampWith("-1", std::chrono::milliseconds(0)).kind, StampOutcome::Kind::badId);
  EXPECT_TRUE(chain_.calls().empty());  // a bad id stops before the address lookup
  EXPECT_EQ(stampWith("7", std::chrono::milliseconds(0)).kind, StampOutcome::Kind::noAddress);
  EXPECT_EQ(chain_.calls().size(), 1u);
  EXPECT_EQ(store_->pendingCount(), 0);
}

}  // namespace
}  // namespace forgeloom
