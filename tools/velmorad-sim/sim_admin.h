#pragma once
// The simulator's own commands: "sim init" sets up a home (settings, keyring and a new chain)
// and "sim status" prints the summary.

#include "commands.h"
#include "invocation.h"

namespace forgeloom::sim {

SimOutcome runSimAdmin(const Invocation& invocation, const SimEnvironment& env);

}  // namespace forgeloom::sim
