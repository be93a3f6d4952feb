/*
 * Checks how CPU readings become a duty figure, a sample record and its JSON text, and how a power
 * limit text becomes whole watts. A sampler holds a first CPU reading and a start time, and finish
 * sets a second pair against them. measureCPUSample takes a duty with its two second counts, a
 * wattage and a time, and gives back both record and text. Inputs are fixed, except in one test
 * that runs on the real clocks and so checks ranges only.
 */
#include "energy/duty_sampler.h"

#include <gtest/gtest.h>

#include <cmath>

namespace forgeloom {
namespace {

using namespace std::chrono_literals;

// The duty is CPU seconds over wall seconds, at most 1. Three CPU seconds in 2s would be 1.5, so
// the duty becomes 1 while the CPU figure stays 3.
TEST(DutySamplerFinish, IntervalsFromGivenReadings) {
  struct Case {
    const char* name;
    double cpu0;
    std::chrono::nanoseconds elapsed;
    double cpuNow;
    DutyReading want;
  };
  const Case cases[] = {
      {"short interval counts as one second", 0, 400ms, 0.1, {0.1, 1, 0.1}},
      {"no CPU time is full duty", 3, 10s, 3, {1, 10, 0}},
      {"several cores cap the duty, not the CPU seconds", 1, 2s, 4, {1, 2, 3}},
      {"CPU reading going backwards", 5, 4s, 4.5, {1, 4, 0}},
      {"fractional seconds", 0.5, 2500ms, 1, {0.2, 2.5, 0.5}},
      {"nanoseconds are kept", 0, 1500000001ns, 0.75, {0.75 / 1.500000001, 1.500000001, 0.75}},
  };
  const auto start = std::chrono::steady_clock::time_point{} + 1000h;
  for (const Case& c : cases) {
    const dutySampler sampler{c.cpu0, start};
    const DutyReading got = sampler.finish(start + c.elapsed, c.cpuNow);
    EXPECT_DOUBLE_EQ(got.duty, c.want.duty) << c.name;
    EXPECT_DOUBLE_EQ(got.wallSeconds, c.want.wallSeconds) << c.name;
    EXPECT_DOUBLE_EQ(got.cpuSeconds, c.want.cpuSeconds) << c.name;
  }
}

// Hardly any time passes between the two calls, yet the wall figure reaches 1, because a shorter
// interval counts as one second.
TEST(DutySamplerFinish, RealClocksGiveAValidReading) {
  const dutySampler sampler = startDutySampler();
  EXPECT_GE(sampler.cpu0, 0);
  const DutyReading got = sampler.finish();
  EXPECT_GT(got.duty, 0);
  EXPECT_LE(got.duty, 1);
  EXPECT_GE(got.wallSeconds, 1);
  EXPECT_GE(got.cpuSeconds, 0);
}

// The 700ms must vanish: the expected texts show whole seconds, 10:15:30Z.
std::chrono::system_clock::time_point march1st() {
  using namespace std::chrono;
  return sys_days(2025y / March / 1) + 10h + 15min + 30s + 700ms;
}

TEST(MeasureCPUSample, KeepsAValidDutyAndItsFigures) {
  const MeasuredSample got = measureCPUSample(0.25, 0.5, 2, SampleReadings{65, march1st()});
  EXPECT_EQ(got.sample.TDPWatts, 65);
  EXPECT_EQ(got.sample.DutyCycle, 0.25);
  EXPECT_EQ(got.sample.CPUSeconds, 0.5);
  EXPECT_EQ(got.sample.WallSeconds, 2);
  EXPECT_EQ(got.sample.SampledAt, "2025-03-01T10:15:30Z");
  EXPECT_EQ(got.json, R"({"tdp_watts":65,"duty_cycle":0.25,"sampled_at":"2025-03-01T10:15:30Z",)"
                      R"("cpu_seconds":0.5,"wall_seconds":2})");
}

// A duty of 0 or less, or above 1, becomes 1 and both second counts become 0; wattage and time are
// kept.
TEST(MeasureCPUSample, ABadDutyDropsTheFigures) {
  for (const double duty : {1.5, 0.0, -0.5}) {
    const MeasuredSample got = measureCPUSample(duty, 3, 2, SampleReadings{0, march1st()});
    EXPECT_EQ(got.sample.DutyCycle, 1) << duty;
    EXPECT_EQ(got.sample.CPUSeconds, 0) << duty;
    EXPECT_EQ(got.sample.WallSeconds, 0) << duty;
    EXPECT_EQ(got.json, R"({"tdp_watts":0,"duty_cycle":1,"sampled_at":"2025-03-01T10:15:30Z",)"
                        R"("cpu_seconds":0,"wall_seconds":0})")
        << duty;
  }
}

// NaN is not replaced by 1 as other bad duties are, and JSON has no number for it.
TEST(MeasureCPUSample, UnencodableNumbersGiveAnEmptyText) {
  const MeasuredSample got = measureCPUSample(std::nan(""), 1, 1, SampleReadings{});
  EXPECT_TRUE(std::isnan(got.sample.DutyCycle));
  EXPECT_EQ(got.json, "");
}

TEST(CompactSampleJson, SmallFloatsAndEscapedText) {
  const cpuSample sample{0, 0.0125, "2025-03-01T10:15:30Z", 0.015625, 1.25};
  EXPECT_EQ(compactSampleJson(sample),
            R"({"tdp_watts":0,"duty_cycle":0.0125,"sampled_at":"2025-03-01T10:15:30Z",)"
            R"("cpu_seconds":0.015625,"wall_seconds":1.25})");

  const cpuSample odd{-3, 1e-7, "<\"x\">", 1e21, 1};
  EXPECT_EQ(compactSampleJson(odd),
            R"({"tdp_watts":-3,"duty_cycle":1e-7,"sampled_at":"\u003c\"x\"\u003e",)"
            R"("cpu_seconds":1e+21,"wall_seconds":1})");
}

// Leading blanks and one sign directly before the digits are accepted. A number past 64 bits gives
// 0, not the largest value.
TEST(ParsePowerLimitMicrowatts, Contents) {
  struct Case {
    std::string_view content;
    std::int64_t watts;
  };
  const Case cases[] = {
      {"65000000\n", 65},
      {"999999", 0},  // below one watt
      {"-5", 0},
      {"12000000 and more text", 12},
      {"12999999x", 12},  // the remainder is dropped
      {" \t45000000 \n", 45},
      {"+28000000", 28},
      {"letters", 0},
      {"", 0},
      {"\n", 0},
      {"- 5000000", 0},
      {"+-5000000", 0},
      {"99999999999999999999", 0},  // out of range
      {"9223372036854775807", 9223372036854},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsePowerLimitMicrowatts(c.content), c.watts) << '"' << c.content << '"';
  }
}

}  // namespace
}  // namespace forgeloom
