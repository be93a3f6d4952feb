#pragma once
// The work orders of the simulated chain: new orders appear over time, other providers take
// some of them, and committed and submitted orders move on to verified and paid after the
// configured delays. The transaction messages change orders and energy records here; the
// admission check answers a refused message with a code and a log, as the chain does.

#include <cstdint>
#include <string>

#include "chain_state.h"
#include "sim_config.h"

namespace forgeloom::sim {

// Codes of the "work" and "energy" modules' refusals.
inline constexpr std::int64_t kCodeOrderNotFound = 2;
inline constexpr std::int64_t kCodeWrongStatus = 3;
inline constexpr std::int64_t kCodeUnauthorized = 4;
inline constexpr std::int64_t kCodeAlreadyRecorded = 18;

struct TxVerdict {
  std::int64_t code = 0;
  std::string codespace;
  std::string log;

  bool accepted() const { return code == 0; }
};

// Brings the chain up to nowMs: creates the orders due by then, applies every transition due by
// then (each at the time it fell due), and drops paid orders whose story is over.
void advanceChain(ChainState& state, const SimConfig& config, std::int64_t nowMs);

// Creates `count` new orders at time `at` (the first ones of a new chain).
void createOrders(ChainState& state, const SimConfig& config, int count, std::int64_t at);

// The address that stands for every other provider on the market.
std::string rivalAddress();

TxVerdict commitWork(ChainState& state, const std::string& orderId, const std::string& signer,
                     std::int64_t nowMs);

// The result matches when it is the SHA-256 of "spec_hash:key name"; one that does not is
// refused at verification, not here.
TxVerdict submitResult(ChainState& state, const std::string& orderId, const std::string& digest,
                       const std::string& signer, const std::string& signerKeyName,
                       std::int64_t nowMs);

TxVerdict recordEnergy(ChainState& state, const std::string& orderId, const std::string& address,
                       const std::string& wh, const std::string& hash, const std::string& signer,
                       std::int64_t height, std::int64_t nowMs);

}  // namespace forgeloom::sim
