#pragma once
// A work loop's figures: whether it runs, what it has done, its last error, the activity feed
// and the energy figures. The dashboard shows them (its status route); both loops count their
// passes into them (pass_status) for the metrics.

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

  bool operator==(const Status&) const = default;
};

}  // namespace forgeloom
