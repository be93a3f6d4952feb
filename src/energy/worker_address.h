#pragma once
// The worker's chain address: what `keys show NAME --address` prints, read once and kept by the
// store for the life of the process.

#include <optional>
#include <string>
#include <string_view>

#include "chain/runner.h"

namespace forgeloom {

class energyRecorder;

// The chain program's own prefix of every account address.
inline constexpr std::string_view kAddressPrefix = "velmora1";

// The address in the output of `keys show --address`, or nothing when the output names none.
std::optional<std::string> addressFromKeysShow(std::string_view output);

// The store's cached address; on a miss it asks the chain program (without the store's lock) and
// keeps a good answer. Empty when the address cannot be resolved: nothing is kept then, so the
// next call asks again.
std::string workerAddress(energyRecorder& store, const runnerFunc& run);

}  // namespace forgeloom
