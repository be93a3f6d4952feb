// Stamps and settles energy entries as fast as it can, in the folder given, until it is killed.
//   energy_burst DIR FIRST_ID
// After each stamp is stored it writes "stamped ID\n"; every third stamp it sweeps with a
// listing that shows every even id stamped so far as paid, and the chain accepts each record.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "energy/energy_recorder.h"
#include "energy/sweep.h"

namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  // One write per line, flushed at once: the test kills this process at any moment.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::exit(3);
  }
}

forgeloom::RunOutput answer(const forgeloom::ChainCommand& command) {
  if (command.operation() == forgeloom::ChainOperation::showKey) return {"velmora1burst\n", {}, {}};
  return {"{\"code\":0}", {}, {}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto store = forgeloom::newEnergyRecorder(argv[1], "burst");
  const forgeloom::runnerFunc run = answer;
  std::vector<forgeloom::jsonOrder> listing;
  forgeloom::cpuSample sample;
  sample.DutyCycle = 0.5;
  sample.SampledAt = "2025-03-01T10:15:30Z";
  for (std::uint64_t id = std::strtoull(argv[2], nullptr, 10);; ++id) {
    store->markSubmitted(forgeloom::OrderId(id), sample, R"({"tdp_watts":0})", "velmora1burst", 1);
    say("stamped " + std::to_string(id));
    if (id % 2 == 0) {
      forgeloom::jsonOrder order;
      order.Id = std::to_string(id);
      order.Status = forgeloom::OrderStatus::paid;
      listing.push_back(order);
    }
    if (id % 3 == 0) sweepPending(*store, listing, run, "1nulox");
  }
}
