/*
 * Holds the simulator's settings on disk and derives the keyring's addresses. Saving writes the
 * JSON by hand, while loading goes through the field tables, so a setting's name must be the same
 * in both places. Addresses are computed from key names once and then stored with the settings;
 * finding a name from an address searches that stored map.
 */
#include "sim_config.h"

#include "base/json_write.h"
#include "platform/atomic_file.h"
#include "platform/digest.h"

namespace forgeloom::sim {

// The table is a local static, built at the first call and shared by later ones, so the returned
// reference stays valid.
const JsonRecord<FaultRates>& FaultRates::jsonFields() {
  static const JsonRecord<FaultRates> record{
      "FaultRates", {field<&FaultRates::Fail>("fail"), field<&FaultRates::Slow>("slow")}};
  return record;
}

// A new setting needs an entry here and a matching key in saveConfig; with only one of them it
// would be written but not read, or the reverse.
const JsonRecord<SimConfig>& SimConfig::jsonFields() {
  static const JsonRecord<SimConfig> record{
      "SimConfig",
      {field<&SimConfig::ChainId>("chain_id"), field<&SimConfig::Seed>("seed"),
       field<&SimConfig::BlockTimeMs>("block_time_ms"),
       field<&SimConfig::OrderEveryMs>("order_every_ms"),
       field<&SimConfig::VerifyAfterMs>("verify_after_ms"),
       field<&SimConfig::PayAfterMs>("pay_after_ms"),
       field<&SimConfig::CommitTimeoutMs>("commit_timeout_ms"),
       field<&SimConfig::PruneAfterMs>("prune_after_ms"),
       field<&SimConfig::PageLimit>("page_limit"), field<&SimConfig::MaxOpen>("max_open"),
       field<&SimConfig::ZkShare>("zk_share"), field<&SimConfig::RivalShare>("rival_share"),
       field<&SimConfig::SlowMs>("slow_ms"), field<&SimConfig::Keys>("keys"),
       field<&SimConfig::Faults>("faults")}};
  return record;
}

// Adds a slash only where one is missing: "/tmp/h" and "/tmp/h/" both give "/tmp/h/sim.lock".
std::string joinHome(const std::string& home, const char* fileName) {
  if (!home.empty() && home.back() == '/') return home + fileName;
  return home + "/" + fileName;
}

// The first 38 of the digest's 64 hex digits each pick one letter, so the same name gives the same
// address in every home.
std::string addressForKey(std::string_view name) {
  // The bech32 alphabet, so addresses look like the chain's own.
  static constexpr char kAlphabet[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  const std::string digest = sha256HexBytes(name);
  std::string address = "velmora1";
  for (std::size_t i = 0; i < 38; ++i) {
    const char c = digest[i];
    // A hex digit reaches only 16 of the 32 letters, so even positions use the first half of the
    // alphabet and odd ones the second. A digest starting "a7" gives index 10, "2", then 7 + 16 =
    // 23, "h". The arithmetic relies on lowercase hex.
    const int nibble = c <= '9' ? c - '0' : c - 'a' + 10;
    address += kAlphabet[nibble + (i % 2) * 16];
  }
  return address;
}

// The map is sorted by name, so an address is found by walking it; an empty result means that no
// key here holds it.
std::string keyNameOf(const SimConfig& config, std::string_view address) {
  for (const auto& [name, keyAddress] : config.Keys) {
    if (keyAddress == address) return name;
  }
  return "";
}

MaybeError loadConfig(const std::string& home, SimConfig& config) {
  const std::string path = joinHome(home, kConfigFileName);
  const std::optional<std::string> bytes = platform::readWholeFile(path);
  if (!bytes) {
    return makeError("home " + home + " is not set up for the simulator (no " + path +
                     "); run: velmorad sim init --home " + home);
  }
  // Starting again from the defaults keeps keys or fault rates already in the caller's object from
  // mixing with the file's.
  config = SimConfig{};
  if (MaybeError error = jsonUnmarshal(*bytes, config)) {
    return makeError(path + ": " + error->message);
  }
  return std::nullopt;
}

MaybeError saveConfig(const std::string& home, const SimConfig& config) {
  JsonWriter w(JsonLayout::indented);
  w.beginObject()
      .key("chain_id")
      .string(config.ChainId)
      .key("seed")
      .uint64(config.Seed)
      .key("block_time_ms")
      .int64(config.BlockTimeMs)
      .key("order_every_ms")
      .int64(config.OrderEveryMs)
      .key("verify_after_ms")
      .int64(config.VerifyAfterMs)
      .key("pay_after_ms")
      .int64(config.PayAfterMs)
      .key("commit_timeout_ms")
      .int64(config.CommitTimeoutMs)
      .key("prune_after_ms")
      .int64(config.PruneAfterMs)
      .key("page_limit")
      .int64(config.PageLimit)
      .key("max_open")
      .int64(config.MaxOpen)
      .key("zk_share")
      .float64(config.ZkShare)
      .key("rival_share")
      .float64(config.RivalShare)
      .key("slow_ms")
      .int64(config.SlowMs)
      .key("keys")
      .beginObject();
  // The map yields names in sorted order, so equal settings produce the same text.
  for (const auto& [name, address] : config.Keys) w.key(name).string(address);
  w.endObject().key("faults").beginObject();
  for (const auto& [kind, rates] : config.Faults) {
    w.key(kind).beginObject().key("fail").float64(rates.Fail).key("slow").float64(rates.Slow);
    w.endObject();
  }
  w.endObject().endObject();
  // Checked before the file is replaced, so a writer error leaves the previous settings untouched.
  if (MaybeError error = w.error()) return error;
  return platform::replaceFileAtomically(joinHome(home, kConfigFileName), w.bytes(), 0644);
}

}  // namespace forgeloom::sim
