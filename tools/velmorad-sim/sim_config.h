#pragma once
// The simulator's settings, written once by "sim init" into the home and read by every run:
// timing of blocks and order transitions, the keyring, and the fault rates per kind of command.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_read.h"

namespace forgeloom::sim {

inline constexpr const char* kConfigFileName = "sim-config.json";
inline constexpr const char* kStateFileName = "sim-state.json";
inline constexpr const char* kLockFileName = "sim.lock";

// Chances, from 0 to 1, that one run of a kind of command fails outright or answers late.
struct FaultRates {
  double Fail = 0;
  double Slow = 0;

  static const JsonRecord<FaultRates>& jsonFields();
};

struct SimConfig {
  std::string ChainId = "velmoradev-1";
  std::uint64_t Seed = 1;
  std::int64_t BlockTimeMs = 1000;
  std::int64_t OrderEveryMs = 2000;
  std::int64_t VerifyAfterMs = 3000;  // from the submit
  std::int64_t PayAfterMs = 3000;     // from the verification
  // A commit that sees no result for this long lapses and the order opens again.
  std::int64_t CommitTimeoutMs = 60000;
  // Paid orders whose energy story is over leave the listing after this long: long enough that
  // a demo of a few minutes lists more orders than one page holds.
  std::int64_t PruneAfterMs = 1800000;
  std::int64_t PageLimit = 100;  // orders per page of the listing when no --limit is given
  std::int64_t MaxOpen = 12;     // no new order while this many are open
  double ZkShare = 0.5;          // share of new orders that are zero-knowledge proofs
  double RivalShare = 0.2;       // share of those that another provider takes first
  std::int64_t SlowMs = 2000;    // how late a slow run answers
  std::map<std::string, std::string> Keys;   // key name -> address
  std::map<std::string, FaultRates> Faults;  // "query", "commit", "submit", "record", "keys"

  static const JsonRecord<SimConfig>& jsonFields();
};

// The kinds of command that fault rates are set for; "all" in a flag sets every one.
inline constexpr std::string_view kFaultKinds[] = {"query", "commit", "submit", "record", "keys"};

std::string joinHome(const std::string& home, const char* fileName);

// A key's address: "velmora1" and 38 characters drawn from the name's SHA-256.
std::string addressForKey(std::string_view name);

// The key name that holds the address, or empty.
std::string keyNameOf(const SimConfig& config, std::string_view address);

MaybeError loadConfig(const std::string& home, SimConfig& config);
MaybeError saveConfig(const std::string& home, const SimConfig& config);

}  // namespace forgeloom::sim
