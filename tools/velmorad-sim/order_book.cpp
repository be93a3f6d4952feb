/*
 * Moves the simulated market forward on demand: nothing runs between calls, so advanceChain
 * replays what fell due since the last one. It alternates between the orders' own changes and the
 * blocks waiting in the mempool, and makeBlock calls back into commitWork, submitResult and
 * recordEnergy here. These only check and change an order's status; the later steps to verified,
 * rejected and paid come from applyDueTransitions. The random sequence lives in state.Rng, and
 * whoever draws from it has to store the new position back.
 */
#include "order_book.h"

#include <algorithm>
#include <array>

#include "blocks.h"
#include "mempool.h"
#include "platform/digest.h"
#include "random.h"

namespace forgeloom::sim {
namespace {

// Orders of these types get a RivalAt in newOrder without exception, so another provider takes
// them unless a signer commits first.
constexpr std::array<const char*, 3> kOtherJobTypes = {"JOB_INFERENCE", "JOB_FINE_TUNE",
                                                       "JOB_STORAGE_PROOF"};

std::int64_t openCount(const ChainState& state) {
  return std::count_if(state.Orders.begin(), state.Orders.end(),
                       [](const SimOrder& o) { return o.Status == kStatusOpen; });
}

// The draws come in a fixed sequence: kind, type, spec hash, bounty, rival. Reordering them or
// adding one changes every later order that the same starting state produces.
SimOrder newOrder(ChainState& state, const SimConfig& config, SplitMix64& random, std::int64_t at) {
  SimOrder order;
  order.Id = std::to_string(state.NextOrderId++);
  order.Status = kStatusOpen;
  const bool zk = random.chance(config.ZkShare);
  order.JobType = zk ? kJobZkProof : kOtherJobTypes[random.between(0, kOtherJobTypes.size() - 1)];
  order.SpecHash = sha256HexBytes("job:" + order.Id + ":" + std::to_string(random.next()));
  // Amounts are kept as decimal text: a draw of 7 becomes "700000".
  order.BountyAmount = std::to_string(random.between(1, 50) * 100000);
  order.BountyDenom = "nulox";
  order.CreatedAt = at;
  // Other providers take every other kind of job, and some proofs before we see them.
  const std::int64_t block = std::max<std::int64_t>(config.BlockTimeMs, 1);
  // With a block time of 5000, another kind of job is taken 5000 to 20000 ms after its creation,
  // and a proof that a rival wants after 5000 to 30000 ms.
  if (!zk) {
    order.RivalAt = at + random.between(block, 4 * block);
  } else if (random.chance(config.RivalShare)) {
    order.RivalAt = at + random.between(block, 6 * block);
  }
  return order;
}

void createDueOrders(ChainState& state, const SimConfig& config, SplitMix64& random,
                     std::int64_t nowMs) {
  const std::int64_t every = config.OrderEveryMs;
  if (every <= 0) return;
  // After a long quiet spell only the last few creations matter: older ones would have hit
  // the cap on open orders anyway.
  const std::int64_t backlog = every * (std::max<std::int64_t>(config.MaxOpen, 0) + 1);
  // With an order every 1000 ms, MaxOpen 3, the last order at 0 and nowMs 10500, the backlog is
  // 4000. LastOrderAt jumps to 6500, and the loop visits only 7500, 8500, 9500 and 10500.
  state.LastOrderAt = std::max(state.LastOrderAt, nowMs - backlog);
  while (state.LastOrderAt + every <= nowMs) {
    state.LastOrderAt += every;
    // LastOrderAt has already moved on, so a creation that meets the cap is lost, not postponed,
    // and it draws no random numbers.
    if (openCount(state) >= config.MaxOpen) continue;
    state.Orders.push_back(newOrder(state, config, random, state.LastOrderAt));
  }
}

// The checks stand in the order of an order's life, so one call can carry it through several. With
// RivalAt 1000, VerifyAfterMs 500, PayAfterMs 200 and nowMs 2000 it is submitted at 1000, verified
// at 1500 and paid at 1700. Each time derives from the step before, not from nowMs, so the result
// does not depend on how often the chain is advanced.
void applyDueTransitions(SimOrder& order, const SimConfig& config, std::int64_t nowMs) {
  if (order.Status == kStatusOpen && order.RivalAt > 0 && order.RivalAt <= nowMs) {
    order.Worker = rivalAddress();
    order.CommittedAt = order.SubmittedAt = order.RivalAt;
    order.Result = sha256HexBytes(order.SpecHash + ":rival");
    order.ResultMatches = true;
    order.Status = kStatusSubmitted;
  }
  if (order.Status == kStatusCommitted && order.CommittedAt + config.CommitTimeoutMs <= nowMs) {
    order.Status = kStatusOpen;
    order.Worker.clear();
    // The reopened order has no rival any more: with RivalAt at 0 it stays open until a signer
    // commits to it.
    order.CommittedAt = 0;
    order.RivalAt = 0;
  }
  if (order.Status == kStatusSubmitted && order.SubmittedAt + config.VerifyAfterMs <= nowMs) {
    order.VerifiedAt = order.SubmittedAt + config.VerifyAfterMs;
    order.Status = order.ResultMatches ? kStatusVerified : kStatusRejected;
  }
  if (order.Status == kStatusVerified && order.VerifiedAt + config.PayAfterMs <= nowMs) {
    order.PaidAt = order.VerifiedAt + config.PayAfterMs;
    order.Status = kStatusPaid;
  }
}

// A paid order stays listed until its energy is recorded (or it was never ours to record),
// so a worker that is behind still finds it settled.
bool storyIsOver(const ChainState& state, const SimConfig& config, const SimOrder& order,
                 std::int64_t nowMs) {
  if (order.Status == kStatusRejected) return order.VerifiedAt + config.PruneAfterMs <= nowMs;
  // Only orders worked under a key that keyNameOf finds have to wait for their energy record; a
  // rival's order goes once the prune time has passed.
  if (order.Status != kStatusPaid || order.PaidAt + config.PruneAfterMs > nowMs) return false;
  return state.Energy.count(order.Id) > 0 || keyNameOf(config, order.Worker).empty();
}

TxVerdict refuse(std::int64_t code, const char* codespace, std::string log) {
  return TxVerdict{code, codespace, std::move(log)};
}

}  // namespace

// storyIsOver relies on keyNameOf finding no key for this address; otherwise paid rival orders
// would stay listed for an energy record.
std::string rivalAddress() {
  static const std::string address = addressForKey("another-provider");
  return address;
}

void createOrders(ChainState& state, const SimConfig& config, int count, std::int64_t at) {
  SplitMix64 random(state.Rng);
  for (int i = 0; i < count; ++i) state.Orders.push_back(newOrder(state, config, random, at));
  // Without this the next caller would draw the same numbers again.
  state.Rng = random.state();
}

namespace {

// The orders' own changes due by nowMs: new orders, transitions, pruning.
void advanceOrders(ChainState& state, const SimConfig& config, std::int64_t nowMs) {
  SplitMix64 random(state.Rng);
  createDueOrders(state, config, random, nowMs);
  state.Rng = random.state();
  for (SimOrder& order : state.Orders) applyDueTransitions(order, config, nowMs);
  std::erase_if(state.Orders,
                [&](const SimOrder& order) { return storyIsOver(state, config, order, nowMs); });
}

}  // namespace

void advanceChain(ChainState& state, const SimConfig& config, std::int64_t nowMs) {
  // Each block's transactions run at the block's time, after everything that fell due before.
  while (const std::optional<std::int64_t> height = nextBlockWithTransactions(state)) {
    const std::int64_t at = blockTimeOf(state, config, *height);
    if (at > nowMs) break;
    // Due changes win a tie with the block: a commit in a block made exactly at RivalAt finds the
    // order taken, and a submission exactly at the commit timeout finds it open again.
    advanceOrders(state, config, at);
    makeBlock(state, *height, at);
  }
  advanceOrders(state, config, nowMs);
  pruneTxResults(state, config, nowMs);
}

TxVerdict commitWork(ChainState& state, const std::string& orderId, const std::string& signer,
                     std::int64_t nowMs) {
  SimOrder* order = findOrder(state, orderId);
  if (order == nullptr) {
    return refuse(kCodeOrderNotFound, "work", "order " + orderId + " not found");
  }
  if (order->Status != kStatusOpen) {
    return refuse(
        kCodeWrongStatus, "work",
        "order " + orderId + " is not open (" + order->Status + "): invalid order status");
  }
  order->Status = kStatusCommitted;
  order->Worker = signer;
  order->CommittedAt = nowMs;
  // Cancels the rival's claim, so the order does not fall to it if this commitment times out.
  order->RivalAt = 0;
  return {};
}

TxVerdict submitResult(ChainState& state, const std::string& orderId, const std::string& digest,
                       const std::string& signer, const std::string& signerKeyName,
                       std::int64_t nowMs) {
  SimOrder* order = findOrder(state, orderId);
  if (order == nullptr) {
    return refuse(kCodeOrderNotFound, "work", "order " + orderId + " not found");
  }
  if (order->Status != kStatusCommitted) {
    return refuse(
        kCodeWrongStatus, "work",
        "order " + orderId + " is not committed (" + order->Status + "): invalid order status");
  }
  if (order->Worker != signer) {
    return refuse(kCodeUnauthorized, "work",
                  "order " + orderId + " is committed to another provider: unauthorized");
  }
  order->Status = kStatusSubmitted;
  order->Result = digest;
  // Only the comparison is kept. applyDueTransitions reads it after VerifyAfterMs to choose
  // between verified and rejected.
  order->ResultMatches = digest == sha256HexBytes(order->SpecHash + ":" + signerKeyName);
  order->SubmittedAt = nowMs;
  return {};
}

TxVerdict recordEnergy(ChainState& state, const std::string& orderId, const std::string& address,
                       const std::string& wh, const std::string& hash, const std::string& signer,
                       std::int64_t height, std::int64_t nowMs) {
  // Records outlive pruned orders, so this check comes first.
  if (state.Energy.count(orderId) > 0) {
    return refuse(kCodeAlreadyRecorded, "energy",
                  "energy for order " + orderId + " already recorded");
  }
  SimOrder* order = findOrder(state, orderId);
  if (order == nullptr) {
    return refuse(kCodeOrderNotFound, "energy", "order " + orderId + " not found");
  }
  if (order->Status != kStatusVerified && order->Status != kStatusPaid) {
    return refuse(
        kCodeWrongStatus, "energy",
        "order " + orderId + " is not settled (" + order->Status + "): invalid order status");
  }
  if (order->Worker != signer) {
    return refuse(kCodeUnauthorized, "energy",
                  "order " + orderId + " was worked by another provider: unauthorized");
  }
  // Together with the check above, worker, signer and address have to be one and the same.
  if (address != signer) {
    return refuse(kCodeUnauthorized, "energy",
                  "address " + address + " is not the signer's: unauthorized");
  }
  state.Energy[orderId] = EnergyRecord{signer, wh, hash, height, nowMs};
  return {};
}

}  // namespace forgeloom::sim
