#pragma once
// One run's turn at the chain: under the home lock the state is read, brought up to the
// current time, offered to fault injection, changed by the command and written back whole.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "chain_state.h"
#include "commands.h"
#include "invocation.h"
#include "sim_config.h"

namespace forgeloom::sim {

// "Error: message" on standard error, exit status 1.
SimOutcome failure(const std::string& message);

// --home when given, else the environment's home; an error when neither names one.
MaybeError resolveHome(const Invocation& invocation, const SimEnvironment& env, std::string& home);

using ChainBody = std::function<SimOutcome(ChainState& state, std::int64_t nowMs)>;

// Runs body on the up-to-date chain and saves what it leaves. A non-empty faultKind draws a
// fault first: a failed run changes nothing but the random sequence; a slow run waits outside
// the lock, then takes its turn again at the later time.
SimOutcome withChain(const std::string& home, const SimConfig& config, const SimEnvironment& env,
                     std::string_view faultKind, const ChainBody& body);

}  // namespace forgeloom::sim
