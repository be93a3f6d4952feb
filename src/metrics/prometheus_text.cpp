/*
 * Appends exposition lines to one growing string. Both sample overloads and the histogram turn
 * their numbers into text and pass through the same line writer, which escapes label values. Text
 * is written in call order and nothing is checked, so the caller must open a family before adding
 * its samples.
 */
#include "metrics/prometheus_text.h"

#include <charconv>
#include <cmath>

namespace forgeloom {

std::string escapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string escapeHelpText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string formatSampleValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char digits[32];
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // 32 always suffice and the result needs no error check. No terminator is written; the end comes
  // from the returned pointer.
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, written.ptr);
}

void PrometheusText::family(std::string_view name, std::string_view type, std::string_view help) {
  out_.append("# HELP ").append(name).append(" ").append(escapeHelpText(help)).append("\n");
  out_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void PrometheusText::sample(std::string_view name, const std::vector<MetricLabel>& labels,
                            std::int64_t value) {
  line(name, labels, std::to_string(value));
}

void PrometheusText::sample(std::string_view name, const std::vector<MetricLabel>& labels,
                            double value) {
  line(name, labels, formatSampleValue(value));
}

void PrometheusText::histogram(std::string_view name, const std::vector<MetricLabel>& labels,
                               const std::vector<double>& bounds, const HistogramCounts& observed) {
  const std::string bucketName = std::string(name) + "_bucket";
  std::vector<MetricLabel> withBound = labels;
  // The le label sits last, so each round of the loop can replace its value through back().
  withBound.push_back({"le", ""});
  std::uint64_t total = 0;
  // Runs one step past the bounds to write the +Inf bucket. With bounds {1, 5} and counts {2, 0,
  // 3} the lines read 2, 2 and 5.
  for (std::size_t i = 0; i <= bounds.size(); ++i) {
    // Missing counts are taken as zero, so a short or empty vector still gives a full set of
    // buckets.
    total += i < observed.counts.size() ? observed.counts[i] : 0;
    const std::string bound = i < bounds.size() ? formatSampleValue(bounds[i]) : "+Inf";
    // The label only views this string, which therefore has to live until the line is written.
    withBound.back().value = bound;
    line(bucketName, withBound, std::to_string(total));
  }
  line(std::string(name) + "_sum", labels, formatSampleValue(observed.sum));
  // Taken from the running total, so it always equals the +Inf bucket, as the format requires.
  line(std::string(name) + "_count", labels, std::to_string(total));
}

void PrometheusText::line(std::string_view name, const std::vector<MetricLabel>& labels,
                          std::string_view value) {
  out_.append(name);
  // A sample without labels is written without braces, as in "name 1".
  if (!labels.empty()) {
    out_ += '{';
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) out_ += ',';
      out_.append(labels[i].name).append("=\"").append(escapeLabelValue(labels[i].value));
      out_ += '"';
    }
    out_ += '}';
  }
  out_.append(" ").append(value).append("\n");
}

}  // namespace forgeloom
