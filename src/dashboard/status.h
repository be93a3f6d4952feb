#pragma once
// What the status route answers: the loop's figures and the dashboard's own (the worker, the
// home, the start time, the activity feed), and their JSON body.

#include <chrono>
#include <string>
#include <vector>

#include "worker/loop_status.h"

namespace forgeloom {

struct DashboardStatus {
  Status Loop;  // the loop's figures at the moment they were read
  std::string Worker;
  std::string Home;
  std::chrono::system_clock::time_point StartedAt;
  std::vector<std::string> RecentActions;  // newest first; always written as a list

  bool operator==(const DashboardStatus&) const = default;
};

// The indented JSON object of the sixteen keys, appended to `out`.
void appendStatusJson(std::string& out, const DashboardStatus& status);

}  // namespace forgeloom
