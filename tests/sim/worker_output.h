#pragma once
// What the tests against the simulated chain read off a worker: the order ids its console lines
// name, and the wall clock the simulated chain's blocks follow.

#include <chrono>
#include <cstdint>
#include <regex>
#include <set>
#include <string>

namespace forgeloom::testing {

inline std::int64_t wallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The ids that follow `prefix` in the output's lines.
inline std::set<std::string> idsAfter(const std::string& out, const std::string& prefix) {
  std::set<std::string> ids;
  const std::regex line(prefix + "([0-9]+)");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    ids.insert((*it)[1]);
  }
  return ids;
}

}  // namespace forgeloom::testing
