#pragma once
// Fault injection: each run of a kind of command may fail outright (nothing happens on the
// chain, exit status 1) or answer late, with the chances set per kind in the config.

#include <string_view>

#include "random.h"
#include "sim_config.h"

namespace forgeloom::sim {

enum class Fault { none, fail, slow };

// One draw per run, taken from the chain's own random sequence.
Fault drawFault(SplitMix64& random, const SimConfig& config, std::string_view kind);

}  // namespace forgeloom::sim
