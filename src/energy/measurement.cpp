#include "energy/measurement.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/json_write.h"
#include "base/quote.h"
#include "platform/digest.h"

namespace forgeloom {

namespace {

constexpr std::int64_t kDefaultWatts = 45;
constexpr std::int64_t kSecondsPerHour = 3600;
constexpr char kDocumentKind[] = "forgeloom.cpu";
constexpr int kDocumentVersion = 2;

// Fixed-point text with the given number of decimals, rounded from the exact binary value
// (printf's %.Nf, but free of the locale's decimal mark).
std::string fixedPoint(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[512];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "NaN";
  return std::string(buffer, end);
}

// The float-to-integer conversion of the x86-64 instruction the estimate was defined with: values
// out of range (or NaN) become the smallest integer, where C++ would leave them undefined.
std::int64_t truncateToInt64(double value) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (!(value >= -kTwoTo63 && value < kTwoTo63)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// Signed multiplication that wraps around like two's complement hardware instead of overflowing.
std::int64_t wrappingProduct(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

}  // namespace

void writePendingEnergy(JsonWriter& writer, const PendingEnergy& entry) {
  writer.beginObject();
  writer.key("order_id").uint64(entry.OrderID);
  writer.key("submitted_at").string(entry.SubmittedAt);
  writer.key("attempts").int64(entry.Attempts);
  if (!entry.LastErr.empty()) writer.key("last_err").string(entry.LastErr);
  writer.key("sample");
  writeCpuSample(writer, entry.Sample);
  writer.key("sample_json").string(entry.SampleJSON);
  writer.key("worker_addr").string(entry.WorkerAddr);
  writer.key("exec_seconds").int64(entry.ExecSeconds);
  writer.endObject();
}

double dutyOf(const cpuSample& sample) {
  if (sample.DutyCycle > 0 && sample.DutyCycle <= 1) return sample.DutyCycle;
  return 1;
}

std::int64_t cpuWattsOf(const cpuSample& sample) {
  const std::int64_t tdp = sample.TDPWatts < 1 ? kDefaultWatts : sample.TDPWatts;
  // Adding a half and cutting off the fraction rounds half up for these positive values.
  return truncateToInt64(static_cast<double>(tdp) * dutyOf(sample) + 0.5);
}

std::int64_t max64(std::int64_t a, std::int64_t b) {
  return a > b ? a : b;
}

std::string estimateUnits(const PendingEnergy& entry) {
  const std::int64_t watts = cpuWattsOf(entry.Sample);
  const std::int64_t seconds = max64(entry.ExecSeconds, 1);
  // Multiply before dividing so that short orders on strong machines are not rounded to nothing.
  const std::int64_t wattHours = wrappingProduct(watts, seconds) / kSecondsPerHour;
  return std::to_string(max64(wattHours, 1));
}

std::string measurementDoc(const PendingEnergy& entry) {
  const cpuSample& sample = entry.Sample;
  std::string doc = "{";
  doc += "\"kind\":" + quoteGo(kDocumentKind);
  doc += ",\"v\":" + std::to_string(kDocumentVersion);
  doc += ",\"worker\":" + quoteGo(entry.WorkerAddr);
  // The stored power limit, not the default the estimate falls back to.
  doc += ",\"tdp_watts\":" + std::to_string(sample.TDPWatts);
  doc += ",\"duty_cycle\":" + fixedPoint(dutyOf(sample), 4);
  doc += ",\"cpu_seconds\":" + fixedPoint(sample.CPUSeconds, 3);
  doc += ",\"wall_seconds\":" + fixedPoint(sample.WallSeconds, 3);
  doc += ",\"sec\":" + std::to_string(max64(entry.ExecSeconds, 1));
  doc += ",\"wh\":" + quoteGo(estimateUnits(entry));
  doc += "}";
  return doc;
}

std::string measurementHash(const PendingEnergy& entry) {
  return sha256HexBytes(measurementDoc(entry));
}

const JsonRecord<PendingEnergy>& PendingEnergy::jsonFields() {
  static const JsonRecord<PendingEnergy> record{
      "PendingEnergy",
      {field<&PendingEnergy::OrderID>("order_id"),
       field<&PendingEnergy::SubmittedAt>("submitted_at"),
       field<&PendingEnergy::Attempts>("attempts"), field<&PendingEnergy::LastErr>("last_err"),
       field<&PendingEnergy::Sample>("sample"), field<&PendingEnergy::SampleJSON>("sample_json"),
       field<&PendingEnergy::WorkerAddr>("worker_addr"),
       field<&PendingEnergy::ExecSeconds>("exec_seconds")}};
  return record;
}

}  // namespace forgeloom
