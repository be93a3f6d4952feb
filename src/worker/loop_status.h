#pragma once
// What a work loop reports in both modes: whether it runs, what it has done, its last error, the
// time of its last listing and the energy figures. The dashboard adds its own (the feed, the
// worker, the start time) around it; the metrics read it as it stands.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace forgeloom {

struct Status {
  bool Running = false;
  std::int64_t OrdersSeen = 0;
  std::int64_t Committed = 0;
  std::int64_t Submitted = 0;
  std::int64_t Errors = 0;
  std::string LastError;  // empty: none
  // Transactions the chain admitted whose block could not be seen (commits, submits, records);
  // the metrics show it, the status route does not.
  std::int64_t TxUnconfirmed = 0;
  // Fees the pipelined pass spent on orders another worker took (no key of the status JSON).
  std::int64_t LostRaceFees = 0;
  // The end of the last listing run that failed or was read; one that could not be decoded
  // leaves it as it was. None before the first.
  std::optional<std::chrono::system_clock::time_point> LastPoll;
  // The energy store's figures when the status was read: from the state file at start, then
  // following every stamp and settlement. All zero with energy recording off.
  std::int64_t EnergyPending = 0;
  std::int64_t EnergyRecorded = 0;
  std::int64_t EnergyFailed = 0;
  std::string EnergyLastError;  // empty: none

  bool operator==(const Status&) const = default;
};

}  // namespace forgeloom
