#pragma once
// The simulated chain's whole state, kept as one JSON file in the home and replaced atomically
// after every run that changes it. Times are wall-clock milliseconds since the Unix epoch.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_read.h"

namespace forgeloom::sim {

inline constexpr const char* kStatusOpen = "ORDER_STATUS_OPEN";
inline constexpr const char* kStatusCommitted = "ORDER_STATUS_COMMITTED";
inline constexpr const char* kStatusSubmitted = "ORDER_STATUS_SUBMITTED";
inline constexpr const char* kStatusVerified = "ORDER_STATUS_VERIFIED";
inline constexpr const char* kStatusPaid = "ORDER_STATUS_PAID";
// A submitted result that does not match the order's spec hash is never verified.
inline constexpr const char* kStatusRejected = "ORDER_STATUS_REJECTED";

inline constexpr const char* kJobZkProof = "JOB_ZK_PROOF";

struct SimOrder {
  std::string Id;
  std::string Status;
  std::string JobType;
  std::string SpecHash;
  std::string BountyAmount;
  std::string BountyDenom;
  std::string Worker;  // address of the provider that committed; empty while open
  std::string Result;  // the submitted result digest
  bool ResultMatches = false;
  std::int64_t CreatedAt = 0;
  std::int64_t RivalAt = 0;  // when another provider takes the order if still open; 0: never
  std::int64_t CommittedAt = 0;
  std::int64_t SubmittedAt = 0;
  std::int64_t VerifiedAt = 0;
  std::int64_t PaidAt = 0;

  static const JsonRecord<SimOrder>& jsonFields();
};

struct SimAccount {
  std::int64_t Sequence = 0;      // transactions accepted so far
  std::int64_t LastTxHeight = 0;  // the block the last accepted transaction went into

  static const JsonRecord<SimAccount>& jsonFields();
};

struct EnergyRecord {
  std::string Worker;
  std::string Wh;
  std::string Hash;
  std::int64_t Height = 0;
  std::int64_t At = 0;

  static const JsonRecord<EnergyRecord>& jsonFields();
};

// A transaction admitted to the mempool: its message runs when its block is made.
struct PendingTx {
  std::string Hash;
  std::string Message;            // "commit-work", "submit-result" or "record"
  std::vector<std::string> Args;  // the message's arguments
  std::string Signer;             // the signer's address
  std::string KeyName;            // the key that signed
  std::string GasWanted;
  std::int64_t Height = 0;  // the block it goes into

  static const JsonRecord<PendingTx>& jsonFields();
};

// What a block made of a transaction: its height, and the code and log of its message's run.
struct TxResult {
  std::int64_t Height = 0;
  std::int64_t Code = 0;
  std::string Codespace;
  std::string RawLog;
  std::string GasWanted;
  std::int64_t At = 0;  // the block's time

  static const JsonRecord<TxResult>& jsonFields();
};

struct ChainState {
  std::int64_t GenesisAt = 0;
  std::uint64_t Rng = 0;
  std::uint64_t NextOrderId = 1;
  std::int64_t LastOrderAt = 0;
  std::int64_t TxCount = 0;
  std::vector<SimOrder> Orders;                // by id, ascending
  std::map<std::string, SimAccount> Accounts;  // by address
  std::map<std::string, EnergyRecord> Energy;  // by order id; outlives pruned orders
  std::vector<PendingTx> Mempool;              // admitted, in the order of admission
  std::map<std::string, TxResult> Txs;         // by hash: transactions in blocks

  static const JsonRecord<ChainState>& jsonFields();
};

SimOrder* findOrder(ChainState& state, const std::string& id);

std::string encodeChainState(const ChainState& state);

// A missing file, or one that is not valid JSON, is an error: the chain is never silently reset.
MaybeError loadChainState(const std::string& home, ChainState& state);
MaybeError saveChainState(const std::string& home, const ChainState& state);

}  // namespace forgeloom::sim
