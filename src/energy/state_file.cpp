#include "energy/state_file.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "base/json_document.h"
#include "base/json_write.h"

namespace forgeloom {
namespace {

constexpr std::string_view kEntryIndent = "\n    ";  // entries sit two levels deep

// The entry as a standalone indented object, then moved two levels in.
std::string indentedEntry(const PendingEnergy& entry) {
  JsonWriter writer(JsonLayout::indented);
  writePendingEnergy(writer, entry);
  if (writer.error()) return {};
  const std::string_view standalone = writer.bytes();
  std::string text;
  text.reserve(standalone.size() + standalone.size() / 8);
  for (const char c : standalone) {
    if (c == '\n') {
      text += kEntryIndent;
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

std::string energyStatePath(const std::string& dir) {
  return (std::filesystem::path(dir) / kEnergyStateFileName).lexically_normal().string();
}

const JsonRecord<energyState>& energyState::jsonFields() {
  static const JsonRecord<energyState> record{
      "energyState",
      {field<&energyState::Pending>("pending"), field<&energyState::Recorded>("recorded"),
       field<&energyState::Failed>("failed"), field<&energyState::LastError>("last_error")}};
  return record;
}

EnergyStateRead decodeEnergyStateFile(platform::StateFileRead file) {
  EnergyStateRead result;
  switch (file.kind) {
    case platform::StateFileRead::Kind::absent:
      return result;
    case platform::StateFileRead::Kind::unreadable:
      result.kind = EnergyStateRead::Kind::unreadable;
      result.reason = std::move(file.reason);
      return result;
    case platform::StateFileRead::Kind::read:
      break;
  }
  result.reason = unusableRecordReason(file.bytes);
  if (!result.reason.empty()) {
    result.kind = EnergyStateRead::Kind::notJson;
    return result;
  }
  result.kind = EnergyStateRead::Kind::read;
  // Wrong-typed values are skipped and the rest taken. The decoder's complaint about them is
  // not reported: the reader simply starts from what could be read.
  (void)jsonUnmarshal(file.bytes, result.state);
  // The key is the order the sweep matches against the listing: an entry whose own order_id
  // is missing or names another order (a damaged or edited file) is recorded for the key's.
  for (auto& [key, entry] : result.state.Pending) {
    if (key.order()) entry.OrderID = key.order()->value();
  }
  return result;
}

EnergyStateRead readEnergyStateFile(const std::string& path) {
  return decodeEnergyStateFile(platform::readStateFile(path));
}

std::string StateFileEncoder::encode(const energyState& state) {
  std::string out;
  out.reserve(lastSize_ + 4096);
  out += "{\n  \"pending\": {";
  bool first = true;
  // Both tables are ordered by key, so the kept texts are walked side by side with the entries.
  auto kept = entries_.begin();
  for (const auto& [key, entry] : state.Pending) {
    while (kept != entries_.end() && kept->first < key) kept = entries_.erase(kept);
    if (kept == entries_.end() || kept->first != key) {
      kept = entries_.emplace_hint(kept, key, indentedEntry(entry));
    }
    const std::string& text = kept->second;
    ++kept;
    if (text.empty()) return {};
    out += first ? "\n    " : ",\n    ";
    first = false;
    appendJsonString(out, key.text());
    out += ": ";
    out += text;
  }
  out += first ? "}" : "\n  }";
  out += ",\n  \"recorded\": " + std::to_string(state.Recorded);
  out += ",\n  \"failed\": " + std::to_string(state.Failed);
  if (!state.LastError.empty()) {
    out += ",\n  \"last_error\": ";
    appendJsonString(out, state.LastError);
  }
  out += "\n}";
  lastSize_ = out.size();
  return out;
}

std::string encodeEnergyState(const energyState& state) {
  return StateFileEncoder().encode(state);
}

}  // namespace forgeloom
