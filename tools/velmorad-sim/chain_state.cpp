/*
 * Turns the chain's state into JSON text and back, and reads and writes it as a file in the home.
 * Reading goes through the field tables that the jsonFields functions return, while writing is
 * spelled out by hand in encodeChainState and writeOrder, so each key exists in two places that
 * have to agree. loadChainState fills a caller's ChainState, the caller changes it, and
 * saveChainState writes the whole of it again.
 */
#include "chain_state.h"

#include "base/json_write.h"
#include "platform/atomic_file.h"
#include "sim_config.h"

namespace forgeloom::sim {

// The table is a function-local static, built on the first call and shared by later ones. A field
// added to SimOrder needs an entry here and a matching key in writeOrder; with only one of the
// two, its value would not survive a save followed by a load.
const JsonRecord<SimOrder>& SimOrder::jsonFields() {
  static const JsonRecord<SimOrder> record{
      "SimOrder",
      {field<&SimOrder::Id>("id"), field<&SimOrder::Status>("status"),
       field<&SimOrder::JobType>("job_type"), field<&SimOrder::SpecHash>("spec_hash"),
       field<&SimOrder::BountyAmount>("bounty_amount"),
       field<&SimOrder::BountyDenom>("bounty_denom"), field<&SimOrder::Worker>("worker"),
       field<&SimOrder::Result>("result"), field<&SimOrder::ResultMatches>("result_matches"),
       field<&SimOrder::CreatedAt>("created_at"), field<&SimOrder::RivalAt>("rival_at"),
       field<&SimOrder::CommittedAt>("committed_at"), field<&SimOrder::SubmittedAt>("submitted_at"),
       field<&SimOrder::VerifiedAt>("verified_at"), field<&SimOrder::PaidAt>("paid_at")}};
  return record;
}

const JsonRecord<SimAccount>& SimAccount::jsonFields() {
  static const JsonRecord<SimAccount> record{"SimAccount",
                                             {field<&SimAccount::Sequence>("sequence"),
                                              field<&SimAccount::LastTxHeight>("last_tx_height")}};
  return record;
}

const JsonRecord<EnergyRecord>& EnergyRecord::jsonFields() {
  static const JsonRecord<EnergyRecord> record{
      "EnergyRecord",
      {field<&EnergyRecord::Worker>("worker"), field<&EnergyRecord::Wh>("wh"),
       field<&EnergyRecord::Hash>("hash"), field<&EnergyRecord::Height>("height"),
       field<&EnergyRecord::At>("at")}};
  return record;
}

// These keys pair with the mempool loop in encodeChainState. A transaction can wait there between
// two runs, so what its message needs when the block is made has to be stored with it.
const JsonRecord<PendingTx>& PendingTx::jsonFields() {
  static const JsonRecord<PendingTx> record{
      "PendingTx",
      {field<&PendingTx::Hash>("hash"), field<&PendingTx::Message>("message"),
       field<&PendingTx::Args>("args"), field<&PendingTx::Signer>("signer"),
       field<&PendingTx::KeyName>("key_name"), field<&PendingTx::GasWanted>("gas_wanted"),
       field<&PendingTx::Height>("height")}};
  return record;
}

const JsonRecord<TxResult>& TxResult::jsonFields() {
  static const JsonRecord<TxResult> record{
      "TxResult",
      {field<&TxResult::Height>("height"), field<&TxResult::Code>("code"),
       field<&TxResult::Codespace>("codespace"), field<&TxResult::RawLog>("raw_log"),
       field<&TxResult::GasWanted>("gas_wanted"), field<&TxResult::At>("at")}};
  return record;
}

// The container fields nest the other records: Orders and Mempool are JSON lists, while Accounts,
// Energy and Txs are objects whose keys are the map keys.
const JsonRecord<ChainState>& ChainState::jsonFields() {
  static const JsonRecord<ChainState> record{
      "ChainState",
      {field<&ChainState::GenesisAt>("genesis_at"), field<&ChainState::Rng>("rng"),
       field<&ChainState::NextOrderId>("next_order_id"),
       field<&ChainState::LastOrderAt>("last_order_at"), field<&ChainState::TxCount>("tx_count"),
       field<&ChainState::Orders>("orders"), field<&ChainState::Accounts>("accounts"),
       field<&ChainState::Energy>("energy"), field<&ChainState::Mempool>("mempool"),
       field<&ChainState::Txs>("txs")}};
  return record;
}

// Scans from the front and returns the first order with this id, or null when there is none. The
// pointer leads into state.Orders, so it must not be used after orders are added to or removed
// from that vector.
SimOrder* findOrder(ChainState& state, const std::string& id) {
  for (SimOrder& order : state.Orders) {
    if (order.Id == id) return &order;
  }
  return nullptr;
}

namespace {

void writeOrder(JsonWriter& w, const SimOrder& o) {
  w.beginObject()
      .key("id")
      .string(o.Id)
      .key("status")
      .string(o.Status)
      .key("job_type")
      .string(o.JobType)
      .key("spec_hash")
      .string(o.SpecHash)
      .key("bounty_amount")
      .string(o.BountyAmount)
      .key("bounty_denom")
      .string(o.BountyDenom)
      .key("worker")
      .string(o.Worker)
      .key("result")
      .string(o.Result)
      .key("result_matches")
      .boolean(o.ResultMatches)
      .key("created_at")
      .int64(o.CreatedAt)
      .key("rival_at")
      .int64(o.RivalAt)
      .key("committed_at")
      .int64(o.CommittedAt)
      .key("submitted_at")
      .int64(o.SubmittedAt)
      .key("verified_at")
      .int64(o.VerifiedAt)
      .key("paid_at")
      .int64(o.PaidAt)
      .endObject();
}

}  // namespace

std::string encodeChainState(const ChainState& state) {
  JsonWriter w(JsonLayout::indented);
  // Rng and NextOrderId are unsigned and go through uint64. Rng can use the full 64 bits: a value
  // such as 9223372036854775808 (2 to the 63rd) does not fit a signed number.
  w.beginObject()
      .key("genesis_at")
      .int64(state.GenesisAt)
      .key("rng")
      .uint64(state.Rng)
      .key("next_order_id")
      .uint64(state.NextOrderId)
      .key("last_order_at")
      .int64(state.LastOrderAt)
      .key("tx_count")
      .int64(state.TxCount)
      .key("orders")
      .beginList();
  for (const SimOrder& order : state.Orders) writeOrder(w, order);
  w.endList().key("accounts").beginObject();
  // A std::map iterates in key order, so equal states give the same text. The address is written
  // just once, as the key, because SimAccount has no field for it.
  for (const auto& [address, account] : state.Accounts) {
    w.key(address).beginObject().key("sequence").int64(account.Sequence);
    w.key("last_tx_height").int64(account.LastTxHeight).endObject();
  }
  w.endObject().key("energy").beginObject();
  for (const auto& [id, record] : state.Energy) {
    w.key(id).beginObject().key("worker").string(record.Worker).key("wh").string(record.Wh);
    w.key("hash").string(record.Hash).key("height").int64(record.Height);
    w.key("at").int64(record.At).endObject();
  }
  w.endObject().key("mempool").beginList();
  // Mempool is written as a list to keep the order of admission, which an object keyed by hash
  // would lose.
  for (const PendingTx& tx : state.Mempool) {
    w.beginObject().key("hash").string(tx.Hash).key("message").string(tx.Message);
    w.key("args").beginList();
    for (const std::string& arg : tx.Args) w.string(arg);
    w.endList().key("signer").string(tx.Signer).key("key_name").string(tx.KeyName);
    w.key("gas_wanted").string(tx.GasWanted).key("height").int64(tx.Height).endObject();
  }
  w.endList().key("txs").beginObject();
  for (const auto& [hash, result] : state.Txs) {
    w.key(hash).beginObject().key("height").int64(result.Height).key("code").int64(result.Code);
    w.key("codespace").string(result.Codespace).key("raw_log").string(result.RawLog);
    w.key("gas_wanted").string(result.GasWanted).key("at").int64(result.At).endObject();
  }
  w.endObject().endObject();
  // The writer's error is looked at once, after the last call. An empty string can stand for
  // failure because a successful encoding holds at least the outer braces.
  if (w.error()) return "";
  return w.take();
}

MaybeError loadChainState(const std::string& home, ChainState& state) {
  const std::string path = joinHome(home, kStateFileName);
  const std::optional<std::string> bytes = platform::readWholeFile(path);
  if (!bytes) return makeError("cannot read chain state " + path);
  // withChain may load twice into the same object, so it is reset first and nothing from the
  // earlier load stays behind. If parsing then fails, the caller's previous state is already gone
  // and the object must not be used or saved.
  state = ChainState{};
  if (MaybeError error = jsonUnmarshal(*bytes, state)) {
    return makeError("chain state " + path + " is damaged: " + error->message);
  }
  return std::nullopt;
}

MaybeError saveChainState(const std::string& home, const ChainState& state) {
  // The text is complete before the file is touched, so a failed encoding leaves the previous
  // state file as it was.
  const std::string bytes = encodeChainState(state);
  if (bytes.empty()) return makeError("cannot encode the chain state");
  return platform::replaceFileAtomically(joinHome(home, kStateFileName), bytes, 0644);
}

}  // namespace forgeloom::sim
