/*
 * Turns environment variables into an EnvironmentSettings that starts out holding its defaults.
 * readEnvironmentSettings hands the lookup and one shared settings object to a row of readers with
 * the same signature; each of them overwrites its own field or leaves the default alone. The first
 * reader that returns an error ends the row, and the caller gets that error instead of the partly
 * filled settings.
 */
#include "cli/environment_settings.h"

#include <charconv>
#include <cstdlib>

#include "base/duration.h"
#include "base/quote.h"
#include "cli/flag_set.h"

namespace forgeloom {
namespace {

// Folds an empty value into "not set" for every setting, so NAME= keeps the default instead of
// being refused as a bad duration, boolean or number.
std::optional<std::string> given(const EnvironmentLookup& lookup, const char* name) {
  std::optional<std::string> value = lookup(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

Error badValue(const char* name, const std::string& value, const char* takes) {
  return Error{std::string(name) + ": invalid value " + quoteGo(value) + " (" + takes + ")"};
}

// Whole milliseconds are what the waits use; a duration past them is rounded down.
std::optional<std::chrono::milliseconds> milliseconds(const std::string& text) {
  const DurationParse parsed = parseDuration(text);
  if (!parsed.value) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*parsed.value);
}

// A duration variable, whole milliseconds from `shortest` on; `target` keeps its default when
// the variable is not set.
MaybeError readDuration(const EnvironmentLookup& lookup, const char* name,
                        std::chrono::milliseconds shortest, const char* takes,
                        std::chrono::milliseconds& target) {
  const std::optional<std::string> text = given(lookup, name);
  if (!text) return std::nullopt;
  const std::optional<std::chrono::milliseconds> value = milliseconds(*text);
  // The bound is checked after rounding: with a shortest of 1 ms, 1.5 ms passes as 1 ms, while 0.9
  // ms becomes 0 and is refused. The target is written only after this check, so a refused value
  // leaves it unchanged.
  if (!value || *value < shortest) return badValue(name, *text, takes);
  target = *value;
  return std::nullopt;
}

MaybeError readConfirmWait(const EnvironmentLookup& lookup, EnvironmentSettings& settings) {
  return readDuration(lookup, "FORGELOOM_CONFIRM_WAIT", std::chrono::milliseconds::zero(),
                      "a duration such as 1m or 30s, 0 for no wait", settings.confirmWait);
}

// A pause of nothing would ask the chain program back to back for as long as the wait lasts.
MaybeError readConfirmPause(const EnvironmentLookup& lookup, EnvironmentSettings& settings) {
  return readDuration(lookup, "FORGELOOM_CONFIRM_PAUSE", std::chrono::milliseconds(1),
                      "a duration of at least 1ms, such as 1s or 500ms", settings.confirmPause);
}

MaybeError readStartLoop(const EnvironmentLookup& lookup, EnvironmentSettings& settings) {
  constexpr const char* kName = "FORGELOOM_START_LOOP";
  const std::optional<std::string> text = given(lookup, kName);
  if (!text) return std::nullopt;
  const std::optional<bool> on = parseBool(*text);
  if (!on) return badValue(kName, *text, "1 or true to start, 0 or false not to");
  settings.startLoop = *on;
  return std::nullopt;
}

MaybeError readPipeline(const EnvironmentLookup& lookup, EnvironmentSettings& settings) {
  constexpr const char* kName = "FORGELOOM_PIPELINE";
  const std::optional<std::string> text = given(lookup, kName);
  if (!text) return std::nullopt;
  const std::optional<bool> on = parseBool(*text);
  if (!on) return badValue(kName, *text, "1 or true for many orders per block, 0 or false not");
  settings.pipeline = *on;
  return std::nullopt;
}

// One run is the broadcast lane alone: nothing would look for a block beside it.
MaybeError readPipelineRuns(const EnvironmentLookup& lookup, EnvironmentSettings& settings) {
  constexpr const char* kName = "FORGELOOM_PIPELINE_RUNS";
  constexpr int kFewest = 2;
  constexpr int kMost = 32;
  const std::optional<std::string> text = given(lookup, kName);
  if (!text) return std::nullopt;
  int runs = 0;
  // from_chars skips no leading spaces and stops at the first character that is no digit, so the
  // end pointer must be compared too: "3x" parses as 3 but ends one character early. A number too
  // large for int comes back as an error code, and "-4" parses but falls below the range.
  const auto [end, failed] = std::from_chars(text->data(), text->data() + text->size(), runs);
  if (failed != std::errc() || end != text->data() + text->size() || runs < kFewest ||
      runs > kMost) {
    return badValue(kName, *text, "a whole number from 2 to 32");
  }
  settings.pipelineRuns = runs;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> processEnvironment(const char* name) {
  // The text is copied at once, because the buffer getenv points to belongs to the environment and
  // a later change to it may invalidate the pointer.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::variant<EnvironmentSettings, Error> readEnvironmentSettings(const EnvironmentLookup& lookup) {
  EnvironmentSettings settings;
  if (std::optional<std::string> addr = given(lookup, "FORGELOOM_METRICS_ADDR")) {
    settings.metricsAddress = std::move(*addr);
  }
  // The list holds plain function pointers, so a new reader must have exactly this signature. With
  // several bad values, the earliest in this order is the one reported.
  for (const auto read :
       {readConfirmWait, readConfirmPause, readStartLoop, readPipeline, readPipelineRuns}) {
    if (MaybeError bad = read(lookup, settings)) return *bad;
  }
  return settings;
}

}  // namespace forgeloom
