#include "dashboard/status.h"

#include "base/json_write.h"
#include "base/rfc3339.h"

namespace forgeloom {

void appendStatusJson(std::string& out, const DashboardStatus& s) {
  const Status& loop = s.Loop;
  JsonWriter w(JsonLayout::indented);
  // The feed dominates the size: fifty lines of some tens of bytes.
  w.reserve(1024 + 96 * s.RecentActions.size());
  w.beginObject()
      .key("running")
      .boolean(loop.Running)
      .key("worker")
      .string(s.Worker)
      .key("home")
      .string(s.Home)
      // Kept for the clients that read it; this worker does not follow the chain's height.
      .key("chain_tip")
      .int64(0)
      .key("orders_seen")
      .int64(loop.OrdersSeen)
      .key("committed")
      .int64(loop.Committed)
      .key("submitted")
      .int64(loop.Submitted)
      .key("errors")
      .int64(loop.Errors);
  if (!loop.LastError.empty()) w.key("last_error").string(loop.LastError);
  if (loop.LastPoll) w.key("last_poll").string(formatRfc3339Utc(*loop.LastPoll));
  w.key("started_at").string(formatRfc3339Utc(s.StartedAt)).key("recent_actions").beginList();
  for (const std::string& line : s.RecentActions) w.string(line);
  w.endList()
      .key("energy_pending")
      .int64(loop.EnergyPending)
      .key("energy_recorded")
      .int64(loop.EnergyRecorded)
      .key("energy_failed")
      .int64(loop.EnergyFailed);
  if (!loop.EnergyLastError.empty()) w.key("energy_last_error").string(loop.EnergyLastError);
  w.endObject();
  if (out.empty()) {
    out = w.take();  // the usual case, a reply of its own: no copy
  } else {
    out += w.bytes();
  }
}

}  // namespace forgeloom
