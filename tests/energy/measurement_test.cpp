/*
 * Pins how a pending energy entry becomes a watt-hour figure, a canonical measurement document
 * with its hash, and a stored JSON record. The tests build entries in memory and compare exact
 * text, so a change in rounding, field order or number format shows up here. The figures build on
 * one another: the duty is normalised first, then gives the watts, which with the seconds give the
 * watt-hours that the document carries as "wh". The hash is compared for the same entries as the
 * document, so what moves one should move the other.
 */
#include "energy/measurement.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/json_write.h"

namespace forgeloom {
namespace {

// Sets just the three inputs the estimate is tested on; the other fields keep their defaults.
PendingEnergy entryWith(std::int64_t tdpWatts, double duty, std::int64_t execSeconds) {
  PendingEnergy entry;
  entry.Sample.TDPWatts = tdpWatts;
  entry.Sample.DutyCycle = duty;
  entry.ExecSeconds = execSeconds;
  return entry;
}

TEST(EstimateUnits, WattHoursFromPowerLimitDutyAndTime) {
  struct Case {
    std::int64_t tdpWatts;
    double duty;
    std::int64_t execSeconds;
    std::int64_t watts;
    const char* units;
  };
  // Watts are limit times duty plus 0.5, cut to an integer, and the watt-hours start from that
  // integer. For the second row 95 * 0.5 + 0.5 = 48, then 48 * 5400 / 3600 = 72.
  const Case cases[] = {
      {0, 0.25, 3600, 11, "11"},  // unknown limit: 45 W; 11.75 is cut to 11
      {95, 0.5, 5400, 48, "72"},
      {65, 1, 30, 65, "1"},             // 1950 / 3600 is 0, raised to the floor
      {1, 0.4, 7200, 0, "1"},           // 0.9 is cut to 0
      {-7, 1, 3600, 45, "45"},          // a negative limit is unknown too
      {10, 0.45, 3600, 5, "5"},         // 4.5 + 0.5 rounds half up
      {100, 0, 36000, 100, "1000"},     // duty 0 counts as 1
      {100, 1.7, 36000, 100, "1000"},   // and so does a duty above 1
      {100, -0.2, 36000, 100, "1000"},  // and a negative one
      {36, 1, 0, 36, "1"},              // no time counts as one second
      {3600, 1, -50, 3600, "1"},        // negative time too: 3600 W for 1 s is 1 Wh
      {3600, 1, 7, 3600, "7"},          // multiplied before dividing
  };
  for (const Case& c : cases) {
    const PendingEnergy entry = entryWith(c.tdpWatts, c.duty, c.execSeconds);
    EXPECT_EQ(cpuWattsOf(entry.Sample), c.watts) << c.tdpWatts << " W, duty " << c.duty;
    EXPECT_EQ(estimateUnits(entry), c.units) << c.tdpWatts << " W, duty " << c.duty;
  }
}

TEST(EstimateUnits, ExtremeValuesWrapInsteadOfOverflowing) {
  // For the second check, 1000 * (2^63 - 1) wraps to -1000 in 64 bits; -1000 / 3600 is 0, which
  // the floor lifts to 1.
  const std::int64_t biggest = std::numeric_limits<std::int64_t>::max();
  // The power limit does not fit back into an integer after rounding.
  EXPECT_EQ(cpuWattsOf(entryWith(biggest, 1, 1).Sample), std::numeric_limits<std::int64_t>::min());
  // watts times seconds wraps around; the floor of 1 Wh still holds.
  EXPECT_EQ(estimateUnits(entryWith(1000, 1, biggest)), "1");
}

TEST(DutyOf, OnlyDutiesInTheHalfOpenUnitRangeSurvive) {
  struct Case {
    double duty;
    double want;
  };
  // Zero is excluded and 1 is included. The comparison is exact, so a valid duty must come back
  // unchanged, even one as small as 1e-9.
  const Case cases[] = {{0.25, 0.25}, {1, 1}, {1e-9, 1e-9}, {0, 1}, {-0.5, 1}, {1.0000001, 1}};
  for (const Case& c : cases) {
    cpuSample sample;
    sample.DutyCycle = c.duty;
    EXPECT_EQ(dutyOf(sample), c.want) << c.duty;
  }
}

TEST(Max64, LargerOfTwo) {
  EXPECT_EQ(max64(3, -4), 3);
  EXPECT_EQ(max64(-4, 3), 3);
  EXPECT_EQ(max64(std::numeric_limits<std::int64_t>::min(), -1), -1);
}

PendingEnergy exampleEntry() {
  PendingEnergy entry;
  entry.OrderID = 42;
  entry.SubmittedAt = "2025-03-01T10:15:30Z";
  entry.Attempts = 2;
  entry.LastErr = "boom";
  // Positional order is power limit, duty, sample time, CPU seconds, wall seconds. The figures
  // agree with each other: 900 / 3600 is the duty of 0.25.
  entry.Sample = cpuSample{0, 0.25, "2025-03-01T10:15:29Z", 900, 3600};
  entry.SampleJSON = "{}";
  entry.WorkerAddr = "velmora1example";
  entry.ExecSeconds = 3600;
  return entry;
}

// The limit appears as the raw 0, while "wh" is worked out with the 45 W default. Duty has four
// decimals and the measured seconds have three.
constexpr char kExampleDoc[] =
    R"({"kind":"forgeloom.cpu","v":2,"worker":"velmora1example","tdp_watts":0,)"
    R"("duty_cycle":0.2500,"cpu_seconds":900.000,"wall_seconds":3600.000,"sec":3600,"wh":"11"})";

TEST(MeasurementDoc, ExampleEntryAndItsHash) {
  EXPECT_EQ(measurementDoc(exampleEntry()), kExampleDoc);
  // Digest of the document above, computed independently with sha256sum.
  EXPECT_EQ(measurementHash(exampleEntry()),
            "73f079819673d4fa371fe77e00646b70c9c64b22a56eafdaf7b1065f339b5bc8");
}

TEST(MeasurementDoc, BookkeepingFieldsDoNotEnter) {
  PendingEnergy other = exampleEntry();
  other.OrderID = 7;
  other.SubmittedAt = "2030-01-01T00:00:00Z";
  other.Attempts = 4;
  other.LastErr.clear();
  other.SampleJSON = "different";
  other.Sample.SampledAt = "2030-01-01T00:00:00Z";
  EXPECT_EQ(measurementDoc(other), kExampleDoc);
  EXPECT_EQ(measurementHash(other), measurementHash(exampleEntry()));

  // One thousandth is the smallest step that three decimals can show, so this change reaches the
  // document and thus the hash.
  other.Sample.CPUSeconds = 900.001;
  EXPECT_NE(measurementHash(other), measurementHash(exampleEntry()));
}

TEST(MeasurementDoc, FixedPointFiguresAndFloors) {
  PendingEnergy entry;
  entry.WorkerAddr = "velmora1x";
  // The duty is written as normalised, 1.7 becoming 1.0000. The floor of one applies to "sec" and
  // "wh" but not to the measured seconds: below, a wall time of 0.0004 is written as 0.000.
  entry.Sample = cpuSample{65, 1.7, "", 2, 0.0005};
  entry.ExecSeconds = -3;
  EXPECT_EQ(measurementDoc(entry),
            R"({"kind":"forgeloom.cpu","v":2,"worker":"velmora1x","tdp_watts":65,)"
            R"("duty_cycle":1.0000,"cpu_seconds":2.000,"wall_seconds":0.001,"sec":1,"wh":"1"})");

  // 0.33335 is stored just below the tie and rounds down, as printf does.
  entry.Sample = cpuSample{0, 0.33335, "", 1234.5678, 0.0004};
  entry.ExecSeconds = 0;
  EXPECT_EQ(measurementDoc(entry),
            R"({"kind":"forgeloom.cpu","v":2,"worker":"velmora1x","tdp_watts":0,)"
            R"("duty_cycle":0.3333,"cpu_seconds":1234.568,"wall_seconds":0.000,"sec":1,"wh":"1"})");
}

TEST(MeasurementDoc, WorkerTextIsQuotedWithEscapes) {
  PendingEnergy entry = exampleEntry();
  entry.WorkerAddr = std::string("a\"b\\c\n\t\x01\x7f");
  const std::string doc = measurementDoc(entry);
  // The expected text is a raw string, so each escape is matched as literal backslash characters.
  // The closing quote and comma make sure that nothing follows the last escape.
  EXPECT_NE(doc.find(R"("worker":"a\"b\\c\n\t\x01\x7f",)"), std::string::npos) << doc;
}

TEST(WritePendingEnergy, FieldOrderNestedSampleAndOmittedEmptyError) {
  PendingEnergy entry = exampleEntry();
  // The sample text is itself JSON, but must come out as a quoted string with its quotes escaped,
  // beside the nested sample object.
  entry.SampleJSON = R"({"tdp_watts":0})";
  JsonWriter withError(JsonLayout::indented);
  writePendingEnergy(withError, entry);
  ASSERT_FALSE(withError.error());
  EXPECT_EQ(withError.bytes(),
            "{\n"
            "  \"order_id\": 42,\n"
            "  \"submitted_at\": \"2025-03-01T10:15:30Z\",\n"
            "  \"attempts\": 2,\n"
            "  \"last_err\": \"boom\",\n"
            "  \"sample\": {\n"
            "    \"tdp_watts\": 0,\n"
            "    \"duty_cycle\": 0.25,\n"
            "    \"sampled_at\": \"2025-03-01T10:15:29Z\",\n"
            "    \"cpu_seconds\": 900,\n"
            "    \"wall_seconds\": 3600\n"
            "  },\n"
            "  \"sample_json\": \"{\\\"tdp_watts\\\":0}\",\n"
            "  \"worker_addr\": \"velmora1example\",\n"
            "  \"exec_seconds\": 3600\n"
            "}");

  entry.LastErr.clear();
  // The largest unsigned id must be printed in full; a signed 64-bit integer or a double could not
  // hold it exactly.
  entry.OrderID = std::numeric_limits<std::uint64_t>::max();
  JsonWriter withoutError(JsonLayout::compact);
  writePendingEnergy(withoutError, entry);
  ASSERT_FALSE(withoutError.error());
  EXPECT_EQ(withoutError.bytes().find("last_err"), std::string::npos) << withoutError.bytes();
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(withoutError.bytes().rfind(R"({"order_id":18446744073709551615,"submitted_at")", 0), 0u)
      << withoutError.bytes();
}

}  // namespace
}  // namespace forgeloom
