#pragma once
// What the status route reports: loop state, counters, last error, the activity feed and the
// energy figures.

#include <cstdint>
#include <string>
#include <vector>

namespace forgeloom {

struct Status {
  bool Running = false;
  std::string Worker;
  std::string Home;
  std::int64_t ChainTip = 0;  // nothing sets it
  std::int64_t OrdersSeen = 0;
  std::int64_t Committed = 0;
  std::int64_t Submitted = 0;
  std::int64_t Errors = 0;
  std::string LastError;  // left out when empty
  std::string LastPoll;   // left out when empty
  std::string StartedAt;
  std::vector<std::string> RecentActions;  // newest first; always written as a list
  std::int64_t EnergyPending = 0;
  std::int64_t EnergyRecorded = 0;
  std::int64_t EnergyFailed = 0;
  std::string EnergyLastError;  // left out when empty
};

// The indented JSON object of the sixteen keys, appended to `out`.
void appendStatusJson(std::string& out, const Status& status);

}  // namespace forgeloom
