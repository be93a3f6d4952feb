#pragma once
// The defaults of the worker's settings, spelled once: the flags of run and serve and the
// settings file's first content take them from here.

#include <chrono>

namespace forgeloom::defaults {

inline constexpr const char* kWorker = "validator";  // the worker's key name
inline constexpr const char* kCapClass = "cpu";
inline constexpr const char* kStake = "100000000000000000000nulox";  // locked per commit
inline constexpr const char* kFees = "2000nulox";
inline constexpr const char* kNode = "tcp://127.0.0.1:26660";
inline constexpr const char* kChainId = "velmoradev-1";
inline constexpr std::chrono::seconds kPoll{10};
// Chain program runs in flight in the pipelined mode: one broadcast and two block lookups keep
// two cores busy without starving the node that shares them.
inline constexpr int kPipelineRuns = 3;
inline constexpr const char* kDashboardAddress = "127.0.0.1:8900";  // serve's listen address

}  // namespace forgeloom::defaults
