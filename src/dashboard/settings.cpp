#include "dashboard/settings.h"

#include "base/json_write.h"

namespace forgeloom {

const JsonRecord<Settings>& Settings::jsonFields() {
  static const JsonRecord<Settings> record{"Settings",
                                           {
                                               field<&Settings::PollSeconds>("poll_seconds"),
                                               field<&Settings::JobFilter>("job_filter"),
                                               field<&Settings::MinBounty>("min_bounty"),
                                               field<&Settings::CapClass>("cap_class"),
                                               field<&Settings::Stake>("stake"),
                                               field<&Settings::Fees>("fees"),
                                               field<&Settings::Node>("node"),
                                               field<&Settings::ChainID>("chain_id"),
                                           }};
  return record;
}

Settings defaultSettings() {
  Settings settings;
  settings.PollSeconds = 10;
  settings.CapClass = "cpu";
  settings.Stake = "100000000000000000000nulox";
  settings.Fees = "2000nulox";
  settings.Node = "tcp://127.0.0.1:26660";
  settings.ChainID = "velmoradev-1";
  return settings;
}

std::string encodeSettings(const Settings& settings) {
  JsonWriter w(JsonLayout::indented);
  w.beginObject()
      .key("poll_seconds")
      .int64(settings.PollSeconds)
      .key("job_filter")
      .string(settings.JobFilter)
      .key("min_bounty")
      .string(settings.MinBounty)
      .key("cap_class")
      .string(settings.CapClass)
      .key("stake")
      .string(settings.Stake)
      .key("fees")
      .string(settings.Fees)
      .key("node")
      .string(settings.Node)
      .key("chain_id")
      .string(settings.ChainID)
      .endObject();
  return w.take();
}

}  // namespace forgeloom
