#include <sys/resource.h>

#include "platform/open_files.h"

namespace forgeloom::platform {

namespace {
// What an unlimited hard limit is taken as: Linux never allows more descriptors than this by
// default (fs.nr_open), and setting the soft limit to "unlimited" is refused.
constexpr rlim_t kUnlimited = rlim_t{1} << 20;
}  // namespace

std::size_t raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kUnlimited : limit.rlim_max;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) {
    return static_cast<std::size_t>(limit.rlim_cur == RLIM_INFINITY ? kUnlimited : limit.rlim_cur);
  }
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = wanted;
  return static_cast<std::size_t>(::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? wanted : before);
}

}  // namespace forgeloom::platform
