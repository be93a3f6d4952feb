#include "base/rfc3339.h"

#include <cstdio>

namespace forgeloom {

std::string formatRfc3339Utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Calendar arithmetic instead of gmtime: no shared static buffer, and the same on every platform.
  // Flooring keeps times before 1970 on the right second.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss clock(seconds - day);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

}  // namespace forgeloom
