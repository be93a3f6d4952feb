#include "dashboard/status.h"

#include "base/json_write.h"

namespace forgeloom {

void appendStatusJson(std::string& out, const Status& s) {
  JsonWriter w(JsonLayout::indented);
  // The feed dominates the size: fifty lines of some tens of bytes.
  w.reserve(1024 + 96 * s.RecentActions.size());
  w.beginObject()
      .key("running")
      .boolean(s.Running)
      .key("worker")
      .string(s.Worker)
      .key("home")
      .string(s.Home)
      .key("chain_tip")
      .int64(s.ChainTip)
      .key("orders_seen")
      .int64(s.OrdersSeen)
      .key("committed")
      .int64(s.Committed)
      .key("submitted")
      .int64(s.Submitted)
      .key("errors")
      .int64(s.Errors);
  if (!s.LastError.empty()) w.key("last_error").string(s.LastError);
  if (!s.LastPoll.empty()) w.key("last_poll").string(s.LastPoll);
  w.key("started_at").string(s.StartedAt).key("recent_actions").beginList();
  for (const std::string& line : s.RecentActions) w.string(line);
  w.endList()
      .key("energy_pending")
      .int64(s.EnergyPending)
      .key("energy_recorded")
      .int64(s.EnergyRecorded)
      .key("energy_failed")
      .int64(s.EnergyFailed);
  if (!s.EnergyLastError.empty()) w.key("energy_last_error").string(s.EnergyLastError);
  w.endObject();
  if (out.empty()) {
    out = w.take();  // the usual case, a reply of its own: no copy
  } else {
    out += w.bytes();
  }
}

}  // namespace forgeloom
