/*
 * Holds, behind one mutex, the last number given to an admitted transaction, the highest number
 * seen in a block per key, and the transactions still awaiting an answer. A number handed out by
 * admitted comes back inside a kept entry or through seenInBlock, and overtaken compares the two.
 * Changes to the content raise a counter, so that a caller can skip a needless save. encode and
 * decode carry the content, but not that counter.
 */
#include "chain/tx_ledger.h"

#include <algorithm>
#include <utility>

#include "base/json_document.h"
#include "base/json_write.h"

namespace forgeloom {
namespace {

// The file's content.
struct LedgerFile {
  std::uint64_t LastSeq = 0;
  std::map<std::string, std::uint64_t> InBlock;
  std::vector<KeptTx> Kept;

  static const JsonRecord<LedgerFile>& jsonFields() {
    static const JsonRecord<LedgerFile> record{
        "txLedger",
        {field<&LedgerFile::LastSeq>("last_seq"), field<&LedgerFile::InBlock>("in_block"),
         field<&LedgerFile::Kept>("kept")}};
    return record;
  }
};

}  // namespace

const JsonRecord<KeptTx>& KeptTx::jsonFields() {
  static const JsonRecord<KeptTx> record{
      "keptTx",
      {field<&KeptTx::hash>("hash"), field<&KeptTx::operation>("operation"),
       field<&KeptTx::orderId>("order_id"), field<&KeptTx::value>("value"),
       field<&KeptTx::key>("key"), field<&KeptTx::seq>("seq")}};
  return record;
}

// Only the source is locked: no other thread can reach a ledger still under construction, and it
// has a mutex of its own.
TxLedger::TxLedger(TxLedger&& other) noexcept {
  const std::lock_guard<std::mutex> lock(other.mu_);
  lastSeq_ = other.lastSeq_;
  inBlock_ = std::move(other.inBlock_);
  kept_ = std::move(other.kept_);
  changes_ = other.changes_;
}

TxLedger& TxLedger::operator=(TxLedger&& other) noexcept {
  // Without this check a self-assignment would lock the same mutex twice.
  if (this == &other) return *this;
  const std::scoped_lock lock(mu_, other.mu_);
  lastSeq_ = other.lastSeq_;
  inBlock_ = std::move(other.inBlock_);
  kept_ = std::move(other.kept_);
  // Counts on from this ledger's own value instead of taking the other's, so a count read before
  // the assignment no longer matches.
  ++changes_;
  return *this;
}

std::uint64_t TxLedger::admitted(const std::string& /*key*/) {
  const std::lock_guard<std::mutex> lock(mu_);
  ++changes_;
  return ++lastSeq_;
}

void TxLedger::seenInBlock(const std::string& key, std::uint64_t seq) {
  const std::lock_guard<std::mutex> lock(mu_);
  // A key not met before starts at 0. Reports may arrive out of order: after 7, a 5 leaves the
  // highest at 7.
  std::uint64_t& highest = inBlock_[key];
  if (seq <= highest) return;
  highest = seq;
  ++changes_;
}

void TxLedger::keep(KeptTx tx) {
  const std::lock_guard<std::mutex> lock(mu_);
  kept_.push_back(std::move(tx));
  ++changes_;
}

void TxLedger::forget(std::string_view hash) {
  const std::lock_guard<std::mutex> lock(mu_);
  const auto gone =
      std::remove_if(kept_.begin(), kept_.end(), [&](const KeptTx& tx) { return tx.hash == hash; });
  if (gone == kept_.end()) return;
  kept_.erase(gone, kept_.end());
  ++changes_;
}

void TxLedger::askLast(std::string_view hash) {
  const std::lock_guard<std::mutex> lock(mu_);
  const auto found =
      std::find_if(kept_.begin(), kept_.end(), [&](const KeptTx& tx) { return tx.hash == hash; });
  // With A, B, C kept, asking A last gives B, C, A. The counter stays, so a new order alone causes
  // no save.
  if (found != kept_.end()) std::rotate(found, found + 1, kept_.end());
}

std::vector<KeptTx> TxLedger::kept() const {
  const std::lock_guard<std::mutex> lock(mu_);
  return kept_;
}

bool TxLedger::overtaken(const KeptTx& tx) const {
  const std::lock_guard<std::mutex> lock(mu_);
  const auto found = inBlock_.find(tx.key);
  // Strictly greater: a kept 4 is overtaken once a 5 of its key was seen, not by 4 itself.
  return found != inBlock_.end() && found->second > tx.seq;
}

std::uint64_t TxLedger::changes() const {
  const std::lock_guard<std::mutex> lock(mu_);
  return changes_;
}

std::string TxLedger::encode() const {
  const std::lock_guard<std::mutex> lock(mu_);
  JsonWriter w(JsonLayout::indented);
  // The names written here must match those in the jsonFields tables, which decode uses.
  w.beginObject().key("last_seq").uint64(lastSeq_).key("in_block").beginObject();
  for (const auto& [key, seq] : inBlock_) w.key(key).uint64(seq);
  w.endObject().key("kept").beginList();
  for (const KeptTx& tx : kept_) {
    w.beginObject()
        .key("hash")
        .string(tx.hash)
        .key("operation")
        .string(tx.operation)
        .key("order_id")
        .string(tx.orderId)
        .key("value")
        .string(tx.value)
        .key("key")
        .string(tx.key)
        .key("seq")
        .uint64(tx.seq)
        .endObject();
  }
  w.endList().endObject();
  return w.error() ? std::string() : w.take();
}

KeptTx keptTx(std::string hash, const ChainCommand& command, std::uint64_t seq) {
  return KeptTx{std::move(hash),      std::string(command.moduleAction()),
                command.orderId(),    command.value(),
                command.signingKey(), seq};
}

std::optional<TxLedger> TxLedger::decode(std::string_view bytes) {
  if (!unusableRecordReason(bytes).empty()) return std::nullopt;
  LedgerFile file;
  if (jsonUnmarshal(bytes, file)) return std::nullopt;
  TxLedger ledger;
  ledger.lastSeq_ = file.LastSeq;
  ledger.inBlock_ = std::move(file.InBlock);
  for (KeptTx& tx : file.Kept) {
    // An entry without a hash names nothing to ask about.
    if (!tx.hash.empty()) ledger.kept_.push_back(std::move(tx));
  }
  // Keeps new numbers above those of the kept entries: with last_seq 3 and a kept 7, the next
  // admitted one gets 8.
  for (const KeptTx& tx : ledger.kept_) ledger.lastSeq_ = std::max(ledger.lastSeq_, tx.seq);
  return ledger;
}

}  // namespace forgeloom
