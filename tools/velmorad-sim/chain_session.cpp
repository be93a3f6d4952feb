/*
 * Wraps a command's body in a locked load, advance and save of the chain in one home. openChain
 * fills the lock, state and time that withChain owns, so the lock outlasts openChain and still
 * covers the body and the final save. An error in one of withChain's own steps becomes an outcome
 * built by failure.
 */
#include "chain_session.h"

#include "faults.h"
#include "home_lock.h"
#include "order_book.h"

namespace forgeloom::sim {
namespace {

MaybeError openChain(const std::string& home, const SimConfig& config, const SimEnvironment& env,
                     HomeLock& lock, ChainState& state, std::int64_t& nowMs) {
  if (MaybeError error = lock.acquire(joinHome(home, kLockFileName))) return error;
  if (MaybeError error = loadChainState(home, state)) return error;
  // Read the clock only once the lock is held, so runs that take turns see time move forward.
  nowMs = env.nowMs();
  advanceChain(state, config, nowMs);
  return std::nullopt;
}

}  // namespace

SimOutcome failure(const std::string& message) {
  return SimOutcome{1, "", "Error: " + message + "\n"};
}

MaybeError resolveHome(const Invocation& invocation, const SimEnvironment& env, std::string& home) {
  if (invocation.has("home")) {
    home = invocation.value("home");
    // An empty --home stops here instead of falling back to the environment's home.
    if (home.empty()) return makeError("--home is empty");
    return std::nullopt;
  }
  home = env.homeFromEnvironment;
  if (home.empty()) return makeError("no home: pass --home or set VELMORAD_SIM_HOME");
  return std::nullopt;
}

SimOutcome withChain(const std::string& home, const SimConfig& config, const SimEnvironment& env,
                     std::string_view faultKind, const ChainBody& body) {
  HomeLock lock;
  ChainState state;
  std::int64_t nowMs = 0;
  if (MaybeError error = openChain(home, config, env, lock, state, nowMs)) {
    return failure(error->message);
  }
  if (!faultKind.empty()) {
    SplitMix64 random(state.Rng);
    const Fault fault = drawFault(random, config, faultKind);
    state.Rng = random.state();
    if (fault != Fault::none) {
      // Saved before the wait because openChain below reloads the file: otherwise the old Rng
      // would come back and the next run would draw from the same point again.
      if (MaybeError error = saveChainState(home, state)) return failure(error->message);
      if (fault == Fault::fail) {
        return failure("simulated fault: " + std::string(faultKind) +
                       " failed: connection to the node was refused");
      }
      lock.release();
      env.sleep(std::chrono::milliseconds(config.SlowMs));
      if (MaybeError error = openChain(home, config, env, lock, state, nowMs)) {
        return failure(error->message);
      }
    }
  }
  // A refusal returned by body is followed by a save as well, and a failed save replaces body's
  // outcome.
  SimOutcome outcome = body(state, nowMs);
  if (MaybeError error = saveChainState(home, state)) return failure(error->message);
  return outcome;
}

}  // namespace forgeloom::sim
