#pragma once
// Measuring how busy the process was while it worked one order, and the processor's power limit:
// the two inputs of an order's energy estimate.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_read.h"

namespace forgeloom {

class JsonWriter;

// The results of dutySampler::finish, in their order.
struct DutyReading {
  double duty = 1;
  double wallSeconds = 1;
  double cpuSeconds = 0;
};

// The start mark of one measured interval; owned by the task that works the order.
struct dutySampler {
  double cpu0 = 0;
  // Monotonic, so a change of the system clock does not bend the interval.
  std::chrono::steady_clock::time_point wall0{};

  DutyReading finish() const;
  // finish with the end readings given: the wall clock is read first, the CPU time second.
  DutyReading finish(std::chrono::steady_clock::time_point wallNow, double cpuNow) const;
};

dutySampler startDutySampler();

// One duty and power sample, kept inside a pending energy entry.
struct cpuSample {
  std::int64_t TDPWatts = 0;  // whole watts; 0 when the power limit cannot be read
  double DutyCycle = 0;       // share of one CPU, in (0, 1]
  std::string SampledAt;      // RFC 3339, UTC, whole seconds
  double CPUSeconds = 0;
  double WallSeconds = 0;

  static const JsonRecord<cpuSample>& jsonFields();
};

// Writes the sample as one object with the keys "tdp_watts", "duty_cycle", "sampled_at",
// "cpu_seconds" and "wall_seconds", in that order.
void writeCpuSample(JsonWriter& writer, const cpuSample& sample);

// The sample's compact JSON text; empty when it cannot be encoded (a non-finite number).
std::string compactSampleJson(const cpuSample& sample);

struct MeasuredSample {
  cpuSample sample;
  std::string json;
};

// What a sample reads from the machine at the time it is taken.
struct SampleReadings {
  std::int64_t tdpWatts = 0;
  std::chrono::system_clock::time_point now{};
};

// Note the argument order: duty, CPU seconds, wall seconds (finish gives duty, wall, CPU).
// A duty outside (0, 1] is replaced by 1 and drops the CPU and wall seconds with it.
MeasuredSample measureCPUSample(double duty, double cpuSeconds, double wallSeconds);
MeasuredSample measureCPUSample(double duty, double cpuSeconds, double wallSeconds,
                                const SampleReadings& readings);

// The power limit of processor package 0 in whole watts, read afresh on every call
// (platform::packagePowerLimitText); 0 when there is none or it holds no positive number.
std::int64_t probeTDPWatts();

// Whole watts from the content of a power-limit file in microwatts: surrounding white space
// trimmed, a leading decimal integer (optional sign) scanned, anything after it ignored.
// 0 when there is no number, it is out of range, or it is not positive.
std::int64_t parsePowerLimitMicrowatts(std::string_view content);

}  // namespace forgeloom
