#pragma once
// The operator's editable settings and their JSON form (the settings file and the API).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/argument_value.h"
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
  // The settings file's optional key "pipeline": many orders per block (see the environment's
  // FORGELOOM_PIPELINE). Not one of the eight keys: the settings API neither shows nor changes
  // it, and a file without it reads and writes as one that never had it.
  bool Pipeline = false;

  static const JsonRecord<Settings>& jsonFields();
};

Settings defaultSettings();

// The settings the loop hands the chain program as argument words, each checked once as the
// settings enter (the file at start, serve's flags over it, an update through the API). A file
// edited by hand is read as it stands: a refused value fails the step that would pass it.
struct SettingWords {
  Checked<Stake> stake;
  Checked<Fees> fees;
  Checked<NodeAddress> node;
  Checked<ChainId> chainId;
};
SettingWords settingWords(const Settings& settings);

// The first of those values that was refused, as the settings API names it in its 400 ("<key>
// <quoted value> <fault>"), or nothing: an update is taken only when every value may be passed
// on, so a value that cannot work is never saved.
std::optional<std::string> refusedSetting(const SettingWords& words);

// The poll interval's two rules. The settings file's poll_seconds is used as it stands: the pause
// after a pass is none for 0 or less (a hand-edited file may ask for passes back to back), and at
// most a year, so no value overflows the clock; the setting itself is left as it stands. An
// update through the settings API is accepted only from 1 to 3600 seconds.
std::chrono::seconds pollPause(std::int64_t pollSeconds);
bool pollSecondsAccepted(std::int64_t pollSeconds);

// The indented JSON object with all eight keys, no line feed after the closing brace.
std::string encodeSettings(const Settings& settings);

// The settings file's content: the eight keys, then "pipeline": true when it is on (and no such
// key when it is off).
std::string encodeSettingsFile(const Settings& settings);

// Reads the optional "pipeline" key of a settings file's bytes into `settings`: a key that is
// missing, null or not a boolean leaves it as it was.
void readSettingsFileExtensions(std::string_view bytes, Settings& settings);

}  // namespace forgeloom
