// Stamps, sweeps and readers from several threads at once; run under ThreadSanitizer by the test
// script (tests named Concurrent*).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "energy/energy_recorder.h"
#include "energy/sweep.h"
#include "energy/worker_address.h"
#include "support/fake_runner.h"
#include "support/temp_path.h"

namespace forgeloom {
namespace {

using testing::FakeRunner;
using testing::Words;

TEST(ConcurrentEnergy, StampsSweepsAndReadersTogether) {
  testing::TempDir dir;
  const auto store = newEnergyRecorder(dir.path().string(), "w");
  FakeRunner chain;
  chain.reply = [](const Words& words) {
    return testing::succeeded(words[0] == "keys" ? "velmora1w" : "");
  };
  const runnerFunc run = chain.runner();

  constexpr int kStampers = 3;
  constexpr int kPerStamper = 60;
  // Every even id is listed as paid; odd ids stay pending.
  std::vector<jsonOrder> listing;
  for (int id = 0; id < kStampers * kPerStamper; id += 2) {
    jsonOrder order;
    order.Id = std::to_string(id);
    order.Status = OrderStatus::paid;
    listing.push_back(order);
  }

  std::atomic<int> stampersLeft{kStampers};
  std::atomic<int> recordedBySweeps{0};
  std::vector<std::thread> threads;
  for (int s = 0; s < kStampers; ++s) {
    threads.emplace_back([&, s] {
      cpuSample sample;
      sample.DutyCycle = 0.5;
      for (int i = 0; i < kPerStamper; ++i) {
        store->markSubmitted(OrderId(static_cast<std::uint64_t>(s * kPerStamper + i)), sample, "{}",
                             workerAddress(*store, run), 1);
      }
      --stampersLeft;
    });
  }
  for (int s = 0; s < 2; ++s) {
    threads.emplace_back([&] {
      while (stampersLeft > 0)
        recordedBySweeps += sweepPending(*store, listing, run, "1n").recorded;
      recordedBySweeps += sweepPending(*store, listing, run, "1n").recorded;
    });
  }
  const int total = kStampers * kPerStamper;
  const int evens = total / 2;
  // A reader sees the store between whole operations only: the recorded count never goes back
  // nor past what can be settled, and every pending entry sits under its own order's key.
  threads.emplace_back([&] {
    std::int64_t lastRecorded = 0;
    while (stampersLeft > 0) {
      EXPECT_LE(store->pendingCount(), total);
      const std::int64_t recorded = store->countersSnapshot().recorded;
      EXPECT_GE(recorded, lastRecorded);
      EXPECT_LE(recorded, evens);
      lastRecorded = recorded;
      for (const auto& [key, entry] : store->pendingSnapshot()) {
        EXPECT_EQ(key, std::to_string(entry.OrderID));
      }
    }
  });
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(store->pendingCount(), evens);  // the odd ids
  // Each settled entry is counted once, even when two sweeps recorded it at the same time.
  EXPECT_EQ(store->countersSnapshot().recorded, evens);
  EXPECT_EQ(store->countersSnapshot().failed, 0);
  EXPECT_EQ(recordedBySweeps.load(), evens);
  EXPECT_EQ(newEnergyRecorder(dir.path().string(), "w")->countersSnapshot().recorded, evens);
}

}  // namespace
}  // namespace forgeloom
