/*
 * Pins down both directions of the duration text format: parseDuration from text to a signed
 * 64-bit count of nanoseconds, and formatDuration back to text. The first three tests walk tables
 * of literal rows, one for accepted text, one for refused text with its exact message, and one for
 * printed text. The last feeds formatDuration's output to parseDuration, so the two must agree
 * even at the ends of the range. The tests share no state beyond the two range constants.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace forgeloom {
namespace {

using std::chrono::nanoseconds;

// The range is lopsided: the lowest value is one further from zero than the highest, so a
// magnitude of 9223372036854775808 is valid with a minus sign and out of range without one.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The sign covers the whole sum and units may come in any order: "-2m3.4s" is -(120 s + 3.4 s),
// and "10.5s4m" is 10.5 s + 240 s = 250.5 s.
TEST(ParseDuration, AcceptsSignedSumsOfUnits) {
  struct Case {
    const char* text;
    std::int64_t nanoseconds;
  };
  // The long fractions fix the last nanosecond. 0.8301...h comes to 2988372539827.7 ns and loses
  // its tail, while nineteen 3s of an hour fall a hair below 1200 s and must still give the full
  // 1200 s, which exact truncating arithmetic would miss by 1 ns.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"5s", 5'000'000'000},
      {"-5s", -5'000'000'000},
      {"+5s", 5'000'000'000},
      {"1.5h", 5'400'000'000'000},
      {"2h45m", 9'900'000'000'000},
      {"300ms", 300'000'000},
      {"1.s", 1'000'000'000},
      {".5s", 500'000'000},
      {"1.004s", 1'004'000'000},
      {"100.00100s", 100'001'000'000},
      {"10ns", 10},
      {"11us", 11'000},
      {"12\u00B5s", 12'000},  // micro sign
      {"12\u03BCs", 12'000},  // Greek mu
      {"13ms", 13'000'000},
      {"15m", 900'000'000'000},
      {"16h", 57'600'000'000'000},
      {"10.5s4m", 250'500'000'000},
      {"-2m3.4s", -123'400'000'000},
      {"1h2m3s4ms5us6ns", 3'723'004'005'006},
      // Fractions: precision beyond 64 bits is dropped, not rounded into an error.
      {"0.3333333333333333333h", 1'200'000'000'000},
      {"0.100000000000000000000h", 360'000'000'000},
      {"0.830103483285477580700h", 2'988'372'539'827},
      {"9007199254740993ns", 9'007'199'254'740'993},
      // The edges of the signed 64-bit range.
      {"9223372036854775807ns", kMax},
      {"9223372036854775.807us", kMax},
      {"2562047h47m16.854775807s", kMax},
      {"-9223372036854775808ns", kMin},
  };
  for (const Case& c : cases) {
    const DurationParse parsed = parseDuration(c.text);
    // Stops the test at the first refused row, because the next line reads the value.
    ASSERT_TRUE(parsed.value.has_value()) << c.text << ": " << parsed.error;
    EXPECT_EQ(parsed.value->count(), c.nanoseconds) << c.text;
    EXPECT_EQ(parsed.error, "") << c.text;
  }
}

TEST(ParseDuration, RejectsWithTheReason) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A unit runs up to the next digit or dot, hence "h-" in "1h-5m". A lone 0 needs no unit, but
  // "00" does. In "9223372036854ms775us808ns" each term fits and the sum is one past the highest
  // value.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {" 1s", R"(time: invalid duration " 1s")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"1.5", R"(time: missing unit in duration "1.5")"},
      {"00", R"(time: missing unit in duration "00")"},
      {"0.0", R"(time: missing unit in duration "0.0")"},
      {"1s2", R"(time: missing unit in duration "1s2")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1s ", R"(time: unknown unit "s " in duration "1s ")"},
      {"1e3s", R"(time: unknown unit "e" in duration "1e3s")"},
      {"1ss", R"(time: unknown unit "ss" in duration "1ss")"},
      {"1h-5m", R"(time: unknown unit "h-" in duration "1h-5m")"},
      // Message quoting shows quotes escaped, and controls and non-ASCII bytes as \x.
      {"1\"s", R"(time: unknown unit "\"s" in duration "1\"s")"},
      {"1\x01s", R"(time: unknown unit "\x01s" in duration "1\x01s")"},
      {"1\u00B5", R"(time: unknown unit "\xc2\xb5" in duration "1\xc2\xb5")"},
      {"1\xffs", R"(time: unknown unit "\xffs" in duration "1\xffs")"},
      // Out of range, in each way a sum can leave it.
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"18446744073709551616ns", R"(time: invalid duration "18446744073709551616ns")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"2562047h47m16.854775808s", R"(time: invalid duration "2562047h47m16.854775808s")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
  };
  for (const Case& c : cases) {
    const DurationParse parsed = parseDuration(c.text);
    EXPECT_FALSE(parsed.value.has_value()) << c.text;
    EXPECT_EQ(parsed.error, c.error) << c.text;
  }
}

TEST(FormatDuration, LargestUnitFirst) {
  struct Case {
    std::int64_t nanoseconds;
    const char* text;
  };
  // From one second up, every unit below the largest is printed even when zero, and hours never
  // become days. Below a second, a single unit carries the fraction.
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {-1, "-1ns"},
      {999, "999ns"},
      {1'000, "1\u00B5s"},
      {1'500, "1.5\u00B5s"},
      {2'200'000, "2.2ms"},
      {500'000'000, "500ms"},
      {999'999'999, "999.999999ms"},
      {3'300'000'000, "3.3s"},
      {10'000'000'000, "10s"},
      {90'000'000'000, "1m30s"},
      {-60'000'000'000, "-1m0s"},
      {245'001'000'000, "4m5.001s"},
      {480'000'000'001, "8m0.000000001s"},
      {3'600'000'000'000, "1h0m0s"},
      {9'900'000'000'000, "2h45m0s"},
      {18'367'001'000'000, "5h6m7.001s"},
      {86'400'000'000'000, "24h0m0s"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatDuration(nanoseconds{c.nanoseconds}), c.text) << c.nanoseconds;
  }
}

TEST(FormatDuration, ParsesBackToTheSameValue) {
  // -7'200'000'000'001 prints as "-2h0m0.000000001s", so a lost last digit would show.
  const std::int64_t values[] = {0,    1,    -1'500,        123'456'789, -7'200'000'000'001,
                                 kMax, kMin, 59'999'999'999};
  for (const std::int64_t value : values) {
    const std::string text = formatDuration(nanoseconds{value});
    const DurationParse parsed = parseDuration(text);
    ASSERT_TRUE(parsed.value.has_value()) << text;
    EXPECT_EQ(parsed.value->count(), value) << text;
  }
}

}  // namespace
}  // namespace forgeloom
