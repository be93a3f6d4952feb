#pragma once
// A dashboard whose loop works against a stand-in chain: home "H", worker "w", no hardware scan,
// and the settings file of the working folder read as serve reads it.

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "dashboard/dashboard.h"

namespace forgeloom::testing {

// Writes a settings file of the working folder holding only the poll interval, as an operator's
// hand-edited file would (any value, even one the settings route refuses).
inline void writePollSeconds(std::int64_t pollSeconds) {
  std::ofstream(kSettingsFileName, std::ios::binary | std::ios::trunc)
      << R"({"poll_seconds": )" << pollSeconds << "}";
}

inline std::unique_ptr<dashboard> loopDashboard(PassRunnerFactory makeRunner) {
  DashboardSetup setup;
  setup.home = "H";
  setup.worker = "w";
  setup.makeRunner = std::move(makeRunner);
  return newDashboardWith({}, std::move(setup));
}

inline std::unique_ptr<dashboard> loopDashboard(PassRunnerFactory makeRunner,
                                                std::int64_t pollSeconds) {
  writePollSeconds(pollSeconds);
  return loopDashboard(std::move(makeRunner));
}

}  // namespace forgeloom::testing
