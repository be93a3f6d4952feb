/*
 * Turns the flags of "sim init" into a checked configuration and a new chain in a home, and prints
 * a summary for "sim status". The small readers share one pattern: a flag that was not given
 * leaves its target alone, so the defaults of SimConfig stand, and a bad value comes back as an
 * error text. Setting up a home writes nothing until the flags have passed, then works under the
 * home's lock and saves the configuration before the chain state. The status command needs that
 * saved configuration before it can open the chain.
 */
#include "sim_admin.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "base/duration.h"
#include "base/quote.h"
#include "chain_session.h"
#include "home_lock.h"
#include "order_book.h"
#include "status.h"

namespace forgeloom::sim {
namespace {

// A path from UTF-8 text: a narrow string would be read in the ANSI code page on Windows.
std::filesystem::path utf8Path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The cast to whole milliseconds drops the fraction before the minimum is checked: 1.5 ms becomes
// 1, while 0.9 ms becomes 0, which the block time's minimum of 1 refuses.
MaybeError readMilliseconds(const Invocation& invocation, const char* flag, std::int64_t& target,
                            std::int64_t minimum) {
  if (!invocation.has(flag)) return std::nullopt;
  const std::string text = invocation.value(flag);
  const DurationParse parsed = parseDuration(text);
  if (!parsed.value) return makeError("invalid --" + std::string(flag) + " " + quoteGo(text));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*parsed.value).count();
  if (ms < minimum) {
    return makeError("--" + std::string(flag) + " must be at least " + std::to_string(minimum) +
                     "ms");
  }
  // Assigned only after the checks, so a refused value leaves the default in place.
  target = ms;
  return std::nullopt;
}

// Serves both the unsigned seed and the signed counts; the target's type sets the range, and a
// number too large for it is refused.
template <class Integer>
MaybeError readInteger(const Invocation& invocation, const char* flag, Integer& target) {
  if (!invocation.has(flag)) return std::nullopt;
  const std::string text = invocation.value(flag);
  Integer value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "12x", and empty text fails with an error code.
  // The sign test matters for signed targets only, as an unsigned parse already rejects "-1".
  if (ec != std::errc{} || end != text.data() + text.size() || value < 0) {
    return makeError("invalid --" + std::string(flag) + " " + quoteGo(text));
  }
  target = value;
  return std::nullopt;
}

// A 0 passes readInteger and has been stored by the time it is refused here, so the caller must
// drop the configuration on error.
MaybeError readPageLimit(const Invocation& invocation, std::int64_t& target) {
  if (MaybeError error = readInteger(invocation, "page-limit", target)) return error;
  if (target < 1) return makeError("--page-limit must be at least 1");
  return std::nullopt;
}

// Shared by the plain rate flags and the part after "=" in a fault flag, so its message names the
// text and not the flag.
MaybeError parseRate(const std::string& text, double& rate) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The range test is written as a negated "inside" because from_chars accepts "nan": each
  // comparison with NaN is false, so this form refuses it where "value < 0 || value > 1" would let
  // it through.
  if (ec != std::errc{} || end != text.data() + text.size() || !(value >= 0 && value <= 1)) {
    return makeError("invalid rate " + quoteGo(text) + ": want a number from 0 to 1");
  }
  rate = value;
  return std::nullopt;
}

MaybeError readRate(const Invocation& invocation, const char* flag, double& target) {
  if (!invocation.has(flag)) return std::nullopt;
  return parseRate(invocation.value(flag), target);
}

// --fail KIND=RATE and --slow KIND=RATE, KIND one of the fault kinds or "all".
MaybeError readFaults(const Invocation& invocation, const char* flag, SimConfig& config) {
  // Entries apply in turn and later ones overwrite earlier ones: "all=0.1" then "query=0.5" leaves
  // query at 0.5 and the other kinds at 0.1, while the reverse order leaves all of them at 0.1.
  for (const std::string& entry : invocation.values(flag)) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      return makeError("invalid --" + std::string(flag) + " " + quoteGo(entry) +
                       ": want KIND=RATE");
    }
    const std::string kind = entry.substr(0, eq);
    double rate = 0;
    if (MaybeError error = parseRate(entry.substr(eq + 1), rate)) return error;
    bool known = false;
    // No break after a match, since "all" has to reach each kind. Indexing the map creates a
    // missing entry with both rates 0, so setting one rate leaves the other as it was.
    for (std::string_view candidate : kFaultKinds) {
      if (kind != "all" && kind != candidate) continue;
      known = true;
      FaultRates& rates = config.Faults[std::string(candidate)];
      (std::string_view(flag) == "fail" ? rates.Fail : rates.Slow) = rate;
    }
    if (!known) {
      return makeError("unknown fault kind " + quoteGo(kind) +
                       ": want query, commit, submit, record, keys or all");
    }
  }
  return std::nullopt;
}

// Addresses depend on the name alone, so a name given twice lands on the same entry with the same
// address. Without a --key the keyring still gets one key, "validator".
MaybeError readKeys(const Invocation& invocation, SimConfig& config) {
  std::vector<std::string> names = invocation.values("key");
  if (names.empty()) names.push_back("validator");
  for (const std::string& name : names) {
    if (name.empty() || name[0] == '-') return makeError("invalid key name " + quoteGo(name));
    config.Keys[name] = addressForKey(name);
  }
  return std::nullopt;
}

// On error the configuration may be partly filled, so it is usable only when nothing is returned.
MaybeError configFromFlags(const Invocation& invocation, SimConfig& config, int& initialOrders) {
  if (invocation.has("chain-id")) config.ChainId = invocation.value("chain-id");
  if (config.ChainId.empty()) return makeError("--chain-id is empty");
  // A braced list is evaluated from left to right and in full, so every reader runs even after one
  // has failed. The loop below then reports the first error in this order, whatever order the
  // flags were typed in.
  const MaybeError errors[] = {
      readInteger(invocation, "seed", config.Seed),
      readMilliseconds(invocation, "block-time", config.BlockTimeMs, 1),
      readMilliseconds(invocation, "order-every", config.OrderEveryMs, 0),
      readMilliseconds(invocation, "verify-after", config.VerifyAfterMs, 0),
      readMilliseconds(invocation, "pay-after", config.PayAfterMs, 0),
      readMilliseconds(invocation, "commit-timeout", config.CommitTimeoutMs, 0),
      readMilliseconds(invocation, "prune-after", config.PruneAfterMs, 0),
      readMilliseconds(invocation, "slow-time", config.SlowMs, 0),
      readInteger(invocation, "max-open", config.MaxOpen),
      readPageLimit(invocation, config.PageLimit),
      readInteger(invocation, "initial-orders", initialOrders),
      readRate(invocation, "zk-share", config.ZkShare),
      readRate(invocation, "rival-share", config.RivalShare),
      readFaults(invocation, "fail", config),
      readFaults(invocation, "slow", config),
      readKeys(invocation, config),
  };
  for (const MaybeError& error : errors) {
    if (error) return error;
  }
  return std::nullopt;
}

// Flags are checked before the home is touched, so a mistyped command creates no directory.
SimOutcome initHome(const Invocation& invocation, const SimEnvironment& env) {
  if (MaybeError error =
          onlyFlags(invocation, {"home", "chain-id", "key", "seed", "block-time", "order-every",
                                 "verify-after", "pay-after", "commit-timeout", "prune-after",
                                 "page-limit", "max-open", "initial-orders", "zk-share",
                                 "rival-share", "fail", "slow", "slow-time", "force"})) {
    return failure(error->message);
  }
  std::string home;
  if (MaybeError error = resolveHome(invocation, env, home)) return failure(error->message);
  SimConfig config;
  int initialOrders = 3;
  if (MaybeError error = configFromFlags(invocation, config, initialOrders)) {
    return failure(error->message);
  }
  // The directory has to exist before the lock is taken, because the lock file lives inside it. A
  // directory that is already there is not an error.
  std::error_code ec;
  std::filesystem::create_directories(utf8Path(home), ec);
  if (ec) return failure("cannot create " + home + ": " + ec.message());

  HomeLock lock;
  if (MaybeError error = lock.acquire(joinHome(home, kLockFileName))) {
    return failure(error->message);
  }
  // Tested under the lock, so that two runs at once cannot both find the home empty and both start
  // a chain. The state file alone marks a home as holding a chain.
  if (std::filesystem::exists(utf8Path(joinHome(home, kStateFileName)), ec) &&
      !invocation.has("force")) {
    return failure("home " + home + " already holds a chain; pass --force to start a new one");
  }
  const std::int64_t nowMs = env.nowMs();
  ChainState state;
  state.GenesisAt = nowMs;
  state.LastOrderAt = nowMs;
  // The seed becomes the generator's starting state, which is why the same seed and commands
  // replay the same chain; it must be in place before the first orders are made.
  state.Rng = config.Seed;
  for (const auto& [name, address] : config.Keys) state.Accounts[address] = SimAccount{};
  createOrders(state, config, initialOrders, nowMs);
  // The configuration goes first: if a run on a new home stops between the two saves, no state
  // file exists yet and init can be repeated without --force.
  if (MaybeError error = saveConfig(home, config)) return failure(error->message);
  if (MaybeError error = saveChainState(home, state)) return failure(error->message);

  std::string out = "simulated chain " + config.ChainId + " ready in " + home + "\n";
  for (const auto& [name, address] : config.Keys) out += "key " + name + ": " + address + "\n";
  return SimOutcome{0, out, ""};
}

// Home and configuration are resolved first because withChain needs both. The worker's line is
// added after the chain's; trouble with the worker's file changes only that text, and the command
// still exits with 0.
SimOutcome showStatus(const Invocation& invocation, const SimEnvironment& env) {
  if (MaybeError error = onlyFlags(invocation, {"home", "worker-state"})) {
    return failure(error->message);
  }
  std::string home;
  SimConfig config;
  if (MaybeError error = resolveHome(invocation, env, home)) return failure(error->message);
  if (MaybeError error = loadConfig(home, config)) return failure(error->message);
  return withChain(home, config, env, "", [&](ChainState& state, std::int64_t nowMs) {
    std::string out = chainSummary(state, config, nowMs);
    if (invocation.has("worker-state")) out += workerSummary(invocation.value("worker-state"));
    return SimOutcome{0, out, ""};
  });
}

}  // namespace

// The first word is not checked here, only that exactly one word follows it, so "sim init extra"
// gets the unknown-command failure.
SimOutcome runSimAdmin(const Invocation& invocation, const SimEnvironment& env) {
  const std::vector<std::string>& words = invocation.words;
  if (words.size() == 2 && words[1] == "init") return initHome(invocation, env);
  if (words.size() == 2 && words[1] == "status") return showStatus(invocation, env);
  return failure("unknown simulator command; want \"sim init\" or \"sim status\"");
}

}  // namespace forgeloom::sim
