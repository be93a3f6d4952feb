#include "energy/state_file.h"

#include "base/json_write.h"
#include "energy/energy_recorder.h"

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
    appendJsonString(out, key);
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
