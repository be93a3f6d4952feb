#include "energy/duty_sampler.h"

#include <charconv>

#include "base/json_write.h"
#include "base/rfc3339.h"
#include "platform/cpu_time.h"
#include "platform/host_facts.h"

namespace forgeloom {

namespace {

double secondsOf(std::chrono::steady_clock::duration elapsed) {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  return static_cast<double>(nanoseconds / kPerSecond) +
         static_cast<double>(nanoseconds % kPerSecond) / 1e9;
}

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

dutySampler startDutySampler() {
  // Braced initialisation evaluates in order: the CPU time first, then the clock.
  return dutySampler{platform::cpuTimeNow(), std::chrono::steady_clock::now()};
}

DutyReading dutySampler::finish() const {
  const auto wallNow = std::chrono::steady_clock::now();
  return finish(wallNow, platform::cpuTimeNow());
}

DutyReading dutySampler::finish(std::chrono::steady_clock::time_point wallNow,
                                double cpuNow) const {
  double wall = secondsOf(wallNow - wall0);
  double cpu = cpuNow - cpu0;
  if (cpu < 0) cpu = 0;
  // A short interval counts as one second, which keeps the duty of a quick order modest.
  if (wall < 1) wall = 1;
  // No measurable CPU time counts as full duty: the estimate errs high, never at zero.
  double duty = cpu > 0 ? cpu / wall : 1;
  // More than one core's worth is still one CPU's duty; the CPU seconds stay as measured.
  if (duty <= 0 || duty > 1) duty = 1;
  return DutyReading{duty, wall, cpu};
}

void writeCpuSample(JsonWriter& writer, const cpuSample& sample) {
  writer.beginObject()
      .key("tdp_watts")
      .int64(sample.TDPWatts)
      .key("duty_cycle")
      .float64(sample.DutyCycle)
      .key("sampled_at")
      .string(sample.SampledAt)
      .key("cpu_seconds")
      .float64(sample.CPUSeconds)
      .key("wall_seconds")
      .float64(sample.WallSeconds)
      .endObject();
}

std::string compactSampleJson(const cpuSample& sample) {
  JsonWriter writer(JsonLayout::compact);
  writeCpuSample(writer, sample);
  if (writer.error()) return {};
  return writer.take();
}

MeasuredSample measureCPUSample(double duty, double cpuSeconds, double wallSeconds) {
  return measureCPUSample(duty, cpuSeconds, wallSeconds,
                          SampleReadings{probeTDPWatts(), std::chrono::system_clock::now()});
}

MeasuredSample measureCPUSample(double duty, double cpuSeconds, double wallSeconds,
                                const SampleReadings& readings) {
  // A duty that makes no sense discredits the CPU and wall figures measured with it.
  if (duty <= 0 || duty > 1) {
    duty = 1;
    cpuSeconds = 0;
    wallSeconds = 0;
  }
  MeasuredSample measured;
  measured.sample =
      cpuSample{readings.tdpWatts, duty, formatRfc3339Utc(readings.now), cpuSeconds, wallSeconds};
  measured.json = compactSampleJson(measured.sample);
  return measured;
}

std::int64_t probeTDPWatts() {
  const std::optional<std::string> content = platform::packagePowerLimitText();
  if (!content) return 0;
  return parsePowerLimitMicrowatts(*content);
}

std::int64_t parsePowerLimitMicrowatts(std::string_view content) {
  std::string_view text = trimmed(content);
  // from_chars takes a minus sign but not a plus sign.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return 0;
  }
  std::int64_t microwatts = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), microwatts);
  if (ec != std::errc() || microwatts <= 0) return 0;
  return microwatts / 1'000'000;
}

const JsonRecord<cpuSample>& cpuSample::jsonFields() {
  static const JsonRecord<cpuSample> record{
      "cpuSample",
      {field<&cpuSample::TDPWatts>("tdp_watts"), field<&cpuSample::DutyCycle>("duty_cycle"),
       field<&cpuSample::SampledAt>("sampled_at"), field<&cpuSample::CPUSeconds>("cpu_seconds"),
       field<&cpuSample::WallSeconds>("wall_seconds")}};
  return record;
}

}  // namespace forgeloom
