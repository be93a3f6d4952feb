/*
 * Checks that formatRfc3339Utc writes a system_clock time as UTC text ending in Z, with the
 * fraction of a second dropped, over a leap day, a year's end and times on both sides of 1970.
 */
#include "base/rfc3339.h"

#include <gtest/gtest.h>

namespace forgeloom {
namespace {

using std::chrono::system_clock;

// The sum is made in nanoseconds and then cast to the clock's own tick, which differs between
// standard libraries and may be coarser.
system_clock::time_point at(std::chrono::sys_days day, std::chrono::nanoseconds sinceMidnight) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(day.time_since_epoch() + sinceMidnight));
}

TEST(FormatRfc3339Utc, WholeSecondsInUtc) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point time;
    const char* text;
  };
  // A fraction of 999999999ns still shows second 30, so the result is cut and not rounded to the
  // nearest second.
  const Case cases[] = {
      {at(2025y / March / 1, 10h + 15min + 30s), "2025-03-01T10:15:30Z"},
      {at(2025y / March / 1, 10h + 15min + 30s + 999999999ns), "2025-03-01T10:15:30Z"},
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {at(2024y / February / 29, 23h + 59min + 59s), "2024-02-29T23:59:59Z"},
      {at(1999y / December / 31, 23h + 59min + 59s + 500ms), "1999-12-31T23:59:59Z"},
      // Before 1970 the fraction still rounds down to the earlier second.
      {system_clock::time_point{} - 1ns, "1969-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatRfc3339Utc(c.time), c.text) << c.text;
}

}  // namespace
}  // namespace forgeloom
