#include "faults.h"

#include <string>

namespace forgeloom::sim {

Fault drawFault(SplitMix64& random, const SimConfig& config, std::string_view kind) {
  const auto found = config.Faults.find(std::string(kind));
  if (found == config.Faults.end()) return Fault::none;
  const FaultRates& rates = found->second;
  // Always draw, so that the rest of the random sequence does not depend on the rates' size.
  const double roll = random.unit();
  if (roll < rates.Fail) return Fault::fail;
  if (roll < rates.Fail + rates.Slow) return Fault::slow;
  return Fault::none;
}

}  // namespace forgeloom::sim
