/*
 * Turns the operator's settings into JSON and argument words, and holds the rules for which values
 * are accepted. An API update is decoded through the field record, checked for its poll interval
 * and its four argument words, and only then saved. At start the file is read over the defaults
 * through the same record, and a second pass picks up the "pipeline" key. Both encoders share one
 * writer for the eight common keys, whose names must match the record's for a saved value to be
 * read back.
 */
#include "dashboard/settings.h"

#include <algorithm>

#include "base/json_write.h"
#include "base/quote.h"
#include "worker/defaults.h"

namespace forgeloom {

// Lists the keys the JSON reader fills, built once at the first call. Pipeline is left out, so an
// API body that names it has no effect on the decoded settings.
const JsonRecord<Settings>& Settings::jsonFields() {
  static const JsonRecord<Settings> record{"Settings",
                                           {
                                               field<&Settings::PollSeconds>("poll_seconds"),
                                               field<&Settings::JobFilter>("job_filter"),
                                               field<&Settings::MinBounty>("min_bounty"),
                                               field<&Settings::CapClass>("cap_class"),
                                               field<&Settings::Stake>("stake"),
                                               field<&Settings::Fees>("fees"),
                                               field<&Settings::Node>("node"),
                                               field<&Settings::ChainID>("chain_id"),
                                           }};
  return record;
}

// JobFilter and MinBounty stay empty and Pipeline stays off. count() drops the unit, so kPoll has
// to be in seconds, as pollPause reads the field.
Settings defaultSettings() {
  Settings settings;
  settings.PollSeconds = defaults::kPoll.count();
  settings.CapClass = defaults::kCapClass;
  settings.Stake = defaults::kStake;
  settings.Fees = defaults::kFees;
  settings.Node = defaults::kNode;
  settings.ChainID = defaults::kChainId;
  return settings;
}

SettingWords settingWords(const Settings& settings) {
  // The order follows the members of SettingWords. All four sources are plain strings, so the
  // compiler would not notice two of them swapped.
  return {settings.Stake, settings.Fees, settings.Node, settings.ChainID};
}

namespace {

template <class Value>
std::optional<std::string> refusedText(std::string_view key, const Checked<Value>& checked) {
  // A null fault means the value was accepted.
  const std::string* fault = checked.fault();
  if (fault == nullptr) return std::nullopt;
  return std::string(key) + " " + quoteGo(checked.text()) + " " + *fault;
}

}  // namespace

// Stops at the first refusal: when both fees and node are bad, only fees is named.
std::optional<std::string> refusedSetting(const SettingWords& words) {
  if (auto refused = refusedText("stake", words.stake)) return refused;
  if (auto refused = refusedText("fees", words.fees)) return refused;
  if (auto refused = refusedText("node", words.node)) return refused;
  return refusedText("chain_id", words.chainId);
}

std::chrono::seconds pollPause(std::int64_t pollSeconds) {
  constexpr std::int64_t kShortest = 0;
  constexpr std::int64_t kLongest = 365LL * 24 * 60 * 60;
  // Clamps instead of refusing: -5 becomes 0, and anything above 31536000 seconds becomes that.
  return std::chrono::seconds(std::clamp(pollSeconds, kShortest, kLongest));
}

// Stricter than pollPause: 0 and 3601 are refused here, though a settings file may hold them.
bool pollSecondsAccepted(std::int64_t pollSeconds) {
  constexpr std::int64_t kShortest = 1;
  constexpr std::int64_t kLongest = 60 * 60;
  return pollSeconds >= kShortest && pollSeconds <= kLongest;
}

namespace {

// The keys of the settings file beyond the eight, each read on its own so that one of the
// wrong kind leaves the others and the eight as they are.
struct SettingsFileExtensions {
  bool Pipeline = false;

  static const JsonRecord<SettingsFileExtensions>& jsonFields() {
    static const JsonRecord<SettingsFileExtensions> record{
        "SettingsFileExtensions", {field<&SettingsFileExtensions::Pipeline>("pipeline")}};
    return record;
  }
};

// Expects an object already begun and leaves it open, so encodeSettingsFile can add its own key
// after these.
void writeEightKeys(JsonWriter& w, const Settings& settings) {
  w.key("poll_seconds")
      .int64(settings.PollSeconds)
      .key("job_filter")
      .string(settings.JobFilter)
      .key("min_bounty")
      .string(settings.MinBounty)
      .key("cap_class")
      .string(settings.CapClass)
      .key("stake")
      .string(settings.Stake)
      .key("fees")
      .string(settings.Fees)
      .key("node")
      .string(settings.Node)
      .key("chain_id")
      .string(settings.ChainID);
}

}  // namespace

std::string encodeSettings(const Settings& settings) {
  JsonWriter w(JsonLayout::indented);
  w.beginObject();
  writeEightKeys(w, settings);
  w.endObject();
  return w.take();
}

std::string encodeSettingsFile(const Settings& settings) {
  JsonWriter w(JsonLayout::indented);
  w.beginObject();
  writeEightKeys(w, settings);
  if (settings.Pipeline) w.key("pipeline").boolean(true);
  w.endObject();
  return w.take();
}

void readSettingsFileExtensions(std::string_view bytes, Settings& settings) {
  SettingsFileExtensions read;
  // Starts from the current value, so a missing key copies back what was there: with Pipeline on,
  // "{}" leaves it on and "pipeline": false turns it off. On a decoding error nothing is copied.
  read.Pipeline = settings.Pipeline;
  if (!jsonUnmarshal(bytes, read)) settings.Pipeline = read.Pipeline;
}

}  // namespace forgeloom
