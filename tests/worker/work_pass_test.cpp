// The work pass against a scripted chain: the events it tells, in order, for its main outcomes.
#include "worker/work_pass.h"

#include <gtest/gtest.h>

#include "base/overloaded.h"
#include "support/fake_runner.h"
#include "support/temp_path.h"

namespace forgeloom {
namespace {

using testing::FakeRunner;
using testing::Words;

// Each event as a short word, with the order id where it has one.
std::string named(const PassEvent& event) {
  // The plain overloads win over the generic one for their own types, so an event kind without a
  // word here becomes "?" and fails the comparison of the lists instead of going unnoticed.
  return std::visit(
      Overloaded{
          [](const ListingFailed& e) { return "ListingFailed(" + e.message + ")"; },
          [](const ListingUnreadable&) { return std::string("ListingUnreadable"); },
          [](const Listed&) { return std::string("Listed"); },
          [](const Committing& e) { return "Committing " + e.order.Id; },
          [](const CommitFailed& e) { return "CommitFailed " + e.order.Id; },
          [](const Committed& e) { return "Committed " + e.order.Id; },
          [](const SubmitFailed& e) { return "SubmitFailed " + e.order.Id; },
          [](const Submitted& e) { return "Submitted " + e.order.Id; },
          [](const Stamped& e) {
            // Every outcome other than pending reads "not", so the cases do not tell those apart.
            return "Stamped " + e.order.Id +
                   (e.outcome.kind == StampOutcome::Kind::pending ? " pending" : " not");
          },
          [](const Swept& e) { return "Swept " + std::to_string(e.settled.recorded); },
          [](const PassStopped&) { return std::string("PassStopped"); },
          [](const auto&) { return std::string("?"); },
      },
      event);
}

// Stops the pass once `after` works have begun (an order's cycle or the sweep); never when 0.
class ScriptedStop final : public PassControl {
 public:
  explicit ScriptedStop(int after) : after_(after) {}
  // Counts works begun, not ended: with `after` 1 it turns true while the first order is still in
  // its cycle, which is how a stop in the middle of an order is played.
  bool stopping() const override { return after_ > 0 && begun_ >= after_; }
  // A refused work is not counted. With `after` 2 both orders are let in and the sweep, asking
  // third, is turned away, so the pass ends in PassStopped.
  bool beginWork() override {
    if (stopping()) return false;
    ++begun_;
    return true;
  }
  void endWork() override {}

 private:
  const int after_;
  int begun_ = 0;
};

// Order 3 is already verified: it belongs to the listing but must never be committed, so no
// expected list names it.
constexpr const char* kTwoOpen =
    R"([{"id":"1","status":"OPEN","job_type":"ZK_PROOF","spec_hash":"a"},)"
    R"({"id":"2","status":"OPEN","job_type":"ZK_PROOF","spec_hash":"b"},)"
    R"({"id":"3","status":"ORDER_STATUS_VERIFIED","job_type":"JOB_ZK_PROOF"}])";

// Each case runs one whole pass with its own folder, chain and stop, and compares the complete
// list of events, so an extra, missing or misplaced event fails it.
TEST(WorkPass, TellsEachOutcomeAsItsEventsInOrder) {
  struct Case {
    std::string name;
    std::function<RunOutput(const Words&)> chain;
    bool energy;
    int stopAfter;
    std::string jobFilter;
    std::vector<std::string> events;
  };
  // Builds a chain that answers the order query with `out`, the key lookup with an address and
  // everything else with an empty object. The inner lambda copies `out` because it is called long
  // after this one has returned.
  const auto listing = [](std::string out) {
    return [out](const Words& w) {
      if (w[0] == "query") return testing::succeeded(out);
      if (w[0] == "keys") return testing::succeeded("velmora1worker\n");
      return testing::succeeded("{}");
    };
  };
  // Refuses one transaction kind and leaves the rest to `listing`: failing("submit-result") still
  // lets commits through. The inner lambda copies `action` and `listing`, as it too outlives the
  // call. Testing for "tx" first means w[2] is read only on transaction commands.
  const auto failing = [&](std::string action) {
    return [=](const Words& w) {
      if (w[0] == "tx" && w[2] == action) return testing::failed("", action + " refused");
      return listing(kTwoOpen)(w);
    };
  };
  const std::vector<Case> cases{
      {"the listing run fails",
       [](const Words&) { return testing::failed("", "exit status 1"); },
       false,
       0,
       "",
       {"ListingFailed(exit status 1)"}},
      {"the listing cannot be decoded", listing("{"), false, 0, "", {"ListingUnreadable"}},
      {"nothing is open", listing("[]"), true, 0, "", {"Listed", "Swept 0"}},
      {"two orders worked, energy off",
       listing(kTwoOpen),
       false,
       0,
       "",
       {"Listed", "Committing 1", "Committed 1", "Submitted 1", "Committing 2", "Committed 2",
        "Submitted 2"}},
      {"energy on: each submitted order stamped, then the sweep",
       listing(kTwoOpen),
       true,
       0,
       "",
       {"Listed", "Committing 1", "Committed 1", "Submitted 1", "Stamped 1 pending", "Committing 2",
        "Committed 2", "Submitted 2", "Stamped 2 pending", "Swept 0"}},
      {"a failed commit is not submitted; the next order is worked",
       failing("commit-work"),
       false,
       0,
       "",
       {"Listed", "Committing 1", "CommitFailed 1", "Committing 2", "CommitFailed 2"}},
      {"a failed submit is not stamped",
       failing("submit-result"),
       true,
       0,
       "",
       {"Listed", "Committing 1", "Committed 1", "SubmitFailed 1", "Committing 2", "Committed 2",
        "SubmitFailed 2", "Swept 0"}},
      {"the job filter lets no order through", listing(kTwoOpen), false, 0, "GPU", {"Listed"}},
      {"a stop during the first order: it finishes, the next does not start",
       listing(kTwoOpen),
       true,
       1,
       "",
       {"Listed", "Committing 1", "Committed 1", "Submitted 1", "Stamped 1 pending",
        "PassStopped"}},
      {"a stop during the last order: no sweep",
       listing(kTwoOpen),
       true,
       2,
       "",
       {"Listed", "Committing 1", "Committed 1", "Submitted 1", "Stamped 1 pending", "Committing 2",
        "Committed 2", "Submitted 2", "Stamped 2 pending", "PassStopped"}},
  };
  for (const Case& c : cases) {
    // Declared before the store, so it is destroyed after it and the folder is still there while
    // the store closes.
    const testing::TempDir dir;
    FakeRunner chain;
    chain.reply = c.chain;
    // A null store is how energy is switched off: those cases expect neither Stamped nor Swept.
    std::unique_ptr<energyRecorder> store =
        c.energy ? newEnergyRecorder(dir.path().string(), "w") : nullptr;
    ScriptedStop control(c.stopAfter);
    std::vector<std::string> events;
    // The memory of an earlier listing, an open order in it, which the pass must never see.
    std::vector<jsonOrder> memory{{"9", OrderStatus::open, "ZK_PROOF", "z", "1", "nulox", ""}};
    workPass(
        chain.runner(), {{"w", "1nulox", "2nulox"}, c.jobFilter}, store.get(),
        [&](const PassEvent& e) { events.push_back(named(e)); }, control, &memory);
    EXPECT_EQ(events, c.events) << c.name;
    // A listing that was read is left for the next pass, and nothing of the earlier one.
    if (events.front() == "Listed") {
      // The 3 counts the verified order too, and holds for the "GPU" case: the filter decides what
      // is worked, not what is kept. Passes whose listing failed or could not be decoded are left
      // out by the condition above.
      EXPECT_EQ(memory.size(), c.name == "nothing is open" ? 0u : 3u) << c.name;
      for (const jsonOrder& order : memory) EXPECT_NE(order.Id, "9") << c.name;
    }
  }
}

}  // namespace
}  // namespace forgeloom
