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
