#pragma once
// The short summary of "sim status": the height, the orders by status and the energy records,
// and optionally the worker's own pending and recorded counts from its energy state file.

#include <cstdint>
#include <string>

#include "chain_state.h"
#include "sim_config.h"

namespace forgeloom::sim {

// Three lines:
//   height 57
//   orders 31: open 4, committed 0, submitted 1, verified 2, paid 22, rejected 0
//   energy records 6
std::string chainSummary(const ChainState& state, const SimConfig& config, std::int64_t nowMs);

// "worker: pending 1, recorded 6, failed 0" from the worker's energy state file, or a line
// saying the file does not exist yet or cannot be read.
std::string workerSummary(const std::string& stateFilePath);

}  // namespace forgeloom::sim
