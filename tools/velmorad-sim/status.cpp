/*
 * Builds the text of the status report from two separate sources: the chain state passed in and,
 * on request, the worker's own energy state file. Neither function reports an error; a worker file
 * that cannot be used becomes a line of text.
 */
#include "status.h"

#include <array>
#include <map>

#include "blocks.h"
#include "energy/state_file.h"

namespace forgeloom::sim {

std::string chainSummary(const ChainState& state, const SimConfig& config, std::int64_t nowMs) {
  // Fixes the order and wording of the printed statuses, independent of the sorted map that counts
  // them.
  static constexpr std::array<std::pair<const char*, const char*>, 6> kShown = {{
      {kStatusOpen, "open"},
      {kStatusCommitted, "committed"},
      {kStatusSubmitted, "submitted"},
      {kStatusVerified, "verified"},
      {kStatusPaid, "paid"},
      {kStatusRejected, "rejected"},
  }};
  std::map<std::string, int> counts;
  for (const SimOrder& order : state.Orders) ++counts[order.Status];
  std::string text = "height " + std::to_string(heightAt(state, config, nowMs)) + "\n";
  text += "orders " + std::to_string(state.Orders.size()) + ":";
  for (std::size_t i = 0; i < kShown.size(); ++i) {
    // Indexing the map adds a 0 for a status that no order has, so all six are printed even for an
    // empty chain.
    text += std::string(i == 0 ? " " : ", ") + kShown[i].second + " " +
            std::to_string(counts[kShown[i].first]);
  }
  text += "\nenergy records " + std::to_string(state.Energy.size()) + "\n";
  return text;
}

std::string workerSummary(const std::string& stateFilePath) {
  const EnergyStateRead file = readEnergyStateFile(stateFilePath);
  // A file that is missing and one that cannot be opened give the same line; only content that
  // fails to parse is told apart. The counts below are reached for a parsed file alone.
  switch (file.kind) {
    case EnergyStateRead::Kind::absent:
    case EnergyStateRead::Kind::unreadable:
      return "worker: no energy state file yet\n";
    case EnergyStateRead::Kind::notJson:
      return "worker: energy state file is not valid JSON\n";
    case EnergyStateRead::Kind::read:
      break;
  }
  // A field of the wrong kind is skipped; the counts of the rest still show.
  const energyState& state = file.state;
  return "worker: pending " + std::to_string(state.Pending.size()) + ", recorded " +
         std::to_string(state.Recorded) + ", failed " + std::to_string(state.Failed) + "\n";
}

}  // namespace forgeloom::sim
