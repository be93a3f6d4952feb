#pragma once
// Compact duration notation: "1m30s", "500ms", "1.5µs" and the signed, unit-suffixed sums that
// users type for it ("300ms", "-1.5h", "2h45m").

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace forgeloom {

struct DurationParse {
  std::optional<std::chrono::nanoseconds> value;  // absent when the text is rejected
  std::string error;                              // the reason, when rejected
};

// Reads an optionally signed sequence of decimal numbers, each with an optional fraction and a
// unit (ns, us, µs, μs, ms, s, m, h). A lone "0" needs no unit; anything outside the signed
// 64-bit range of nanoseconds is rejected.
DurationParse parseDuration(std::string_view text);

// Largest unit first, e.g. "2h45m0s", "1m30s", "500ms", "1.5µs", "0s"; below one second the
// number is written in the largest unit that keeps it at least 1.
std::string formatDuration(std::chrono::nanoseconds duration);

}  // namespace forgeloom
