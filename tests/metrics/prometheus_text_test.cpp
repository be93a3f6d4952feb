/*
 * Pins the text that metrics are served as: first the escaping of labels and help and the
 * formatting of numbers, each alone, then a whole text built by PrometheusText. That object
 * appends in call order, so a family has to be opened before its samples are added.
 */
#include "metrics/prometheus_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace forgeloom {
namespace {

TEST(PrometheusText, LabelValuesEscapeBackslashQuoteAndLineFeedOnly) {
  // A raw line feed would end the sample line early, and a raw quote would end the value. The row
  // with all three special characters turns three characters into six; tabs, carriage returns and
  // non-ASCII text pass unchanged.
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {"plain 0.1.0", "plain 0.1.0"},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"two\nlines", "two\\nlines"},
      {"\\\"\n", "\\\\\\\"\\n"},
      {"tab\tcr\r", "tab\tcr\r"},
      {"\u2713 \u00e9", "\u2713 \u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeLabelValue(c.in), c.out) << c.in;
}

TEST(PrometheusText, HelpTextEscapesBackslashAndLineFeedButNotQuotes) {
  // Help text is not quoted and runs to the end of its line, so a quote in it needs no escape.
  EXPECT_EQ(escapeHelpText("a \"quoted\" \\path\nnext"), "a \"quoted\" \\\\path\\nnext");
}

TEST(PrometheusText, SampleValuesReadBackExactly) {
  const struct {
    double in;
    std::string_view out;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {0.25, "0.25"},
      {0.1, "0.1"},
      {120, "120"},
      {1.5e-7, "1.5e-07"},
      {-3, "-3"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  // The texts are compared, not the numbers, because NaN is unequal even to itself.
  for (const auto& c : cases) EXPECT_EQ(formatSampleValue(c.in), c.out) << c.in;
}

// The whole text of a family with samples and a histogram, byte for byte: HELP before TYPE,
// labels in the given order, buckets cumulative, le last, +Inf equal to the count, every line
// ending in a line feed.
TEST(PrometheusText, FamiliesSamplesAndCumulativeHistogram) {
  PrometheusText text;
  text.family("x_info", "gauge", "Help with \\ and\nline.");
  text.sample("x_info", {{"version", "1.\"2\""}}, std::int64_t{1});
  text.family("x_up", "gauge", "Up.");
  // The magnitude is 2^53 + 1, which a double cannot hold; the exact digits come out only if
  // integers are not converted to double.
  text.sample("x_up", {}, std::int64_t{-9007199254740993});
  text.family("x_seconds", "histogram", "Durations.");
  HistogramCounts observed;
  // These are counts per bucket, one more than there are bounds. The output holds running sums: 2,
  // 2+0=2, 2+0+3=5 and 2+0+3+1=6.
  observed.counts = {2, 0, 3, 1};  // <= 0.5, <= 1, <= 2.5, above
  observed.sum = 9.75;
  text.histogram("x_seconds", {{"command", "q"}, {"outcome", "ok"}}, {0.5, 1, 2.5}, observed);
  EXPECT_EQ(text.text(),
            "# HELP x_info Help with \\\\ and\\nline.\n"
            "# TYPE x_info gauge\n"
            "x_info{version=\"1.\\\"2\\\"\"} 1\n"
            "# HELP x_up Up.\n"
            "# TYPE x_up gauge\n"
            "x_up -9007199254740993\n"
            "# HELP x_seconds Durations.\n"
            "# TYPE x_seconds histogram\n"
            "x_seconds_bucket{command=\"q\",outcome=\"ok\",le=\"0.5\"} 2\n"
            "x_seconds_bucket{command=\"q\",outcome=\"ok\",le=\"1\"} 2\n"
            "x_seconds_bucket{command=\"q\",outcome=\"ok\",le=\"2.5\"} 5\n"
            "x_seconds_bucket{command=\"q\",outcome=\"ok\",le=\"+Inf\"} 6\n"
            "x_seconds_sum{command=\"q\",outcome=\"ok\"} 9.75\n"
            "x_seconds_count{command=\"q\",outcome=\"ok\"} 6\n");
}

}  // namespace
}  // namespace forgeloom
