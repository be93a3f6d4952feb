#pragma once
// The Prometheus text exposition format, version 0.0.4: per family a HELP and a TYPE line, then
// its samples, each "name{label="value",...} value" on a line of its own, every line ending in a
// line feed. A histogram is written as cumulative "_bucket" lines (the last one le="+Inf"), then
// "_sum" and "_count".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace forgeloom {

inline constexpr std::string_view kPrometheusContentType =
    "text/plain; version=0.0.4; charset=utf-8";

struct MetricLabel {
  std::string_view name;  // [a-zA-Z_][a-zA-Z0-9_]*, as the caller spells it
  std::string_view value;
};

// A label value as it goes between its double quotes: backslash, double quote and line feed
// escaped as \\, \" and \n; every other byte unchanged.
std::string escapeLabelValue(std::string_view value);

// A HELP text: backslash and line feed escaped as \\ and \n.
std::string escapeHelpText(std::string_view text);

// A sample value: the shortest decimal text that reads back to the same number, and "+Inf",
// "-Inf" and "NaN" for the values that have no digits.
std::string formatSampleValue(double value);

// One histogram's observations: counts[i] were at most bounds[i] (and above the bound before);
// counts[bounds.size()] were above the last bound. Bounds rise strictly.
struct HistogramCounts {
  std::vector<std::uint64_t> counts;
  double sum = 0;
};

class PrometheusText {
 public:
  // Opens a family: its HELP and TYPE lines. Its samples follow before the next family opens.
  void family(std::string_view name, std::string_view type, std::string_view help);
  void sample(std::string_view name, const std::vector<MetricLabel>& labels, std::int64_t value);
  void sample(std::string_view name, const std::vector<MetricLabel>& labels, double value);
  // The "_bucket" lines of family `name` with the running total of counts and le after the
  // given labels, then "_sum" and "_count".
  void histogram(std::string_view name, const std::vector<MetricLabel>& labels,
                 const std::vector<double>& bounds, const HistogramCounts& observed);

  const std::string& text() const { return out_; }

 private:
  void line(std::string_view name, const std::vector<MetricLabel>& labels, std::string_view value);

  std::string out_;
};

}  // namespace forgeloom
