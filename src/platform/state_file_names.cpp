#include "platform/state_file_names.h"

#include <cstdio>

#include "platform/atomic_file.h"

namespace forgeloom::platform {

std::string asideName(const std::string& path, std::chrono::system_clock::time_point now,
                      int attempt) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(now);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss time(seconds - day);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  // Appended piece by piece: GCC 12 at -O3 takes the chained concatenation for an overlapping
  // copy (a false -Wrestrict).
  std::string name;
  name.reserve(path.size() + 48);
  name.append(path).append(".unreadable-").append(stamp);
  if (attempt > 1) name.append("-").append(std::to_string(attempt));
  return name;
}

std::string_view withoutByteOrderMark(std::string_view bytes) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    bytes.remove_prefix(kByteOrderMark.size());
  }
  return bytes;
}

}  // namespace forgeloom::platform
