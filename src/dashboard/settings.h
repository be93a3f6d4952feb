#pragma once
// The operator's editable settings and their JSON form (the settings file and the API).

#include <cstdint>
#include <string>

#include "base/json_read.h"

namespace forgeloom {

inline constexpr const char* kSettingsFileName = "forgeloom-settings.json";

struct Settings {
  std::int64_t PollSeconds = 0;
  std::string JobFilter;
  std::string MinBounty;  // kept and reported; nothing acts on it
  std::string CapClass;   // kept and reported; nothing acts on it
  std::string Stake;
  std::string Fees;
  std::string Node;
  std::string ChainID;

  static const JsonRecord<Settings>& jsonFields();
};

Settings defaultSettings();

// The indented JSON object with all eight keys, no line feed after the closing brace.
std::string encodeSettings(const Settings& settings);

}  // namespace forgeloom
