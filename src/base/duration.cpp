#include "base/duration.h"

#include <array>
#include <cstdint>
#include <utility>

#include "base/hex.h"
#include "base/utf8.h"

namespace forgeloom {
namespace {

constexpr std::uint64_t kNanosecond = 1;
constexpr std::uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr std::uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::uint64_t kSecond = 1000 * kMillisecond;
constexpr std::uint64_t kMinute = 60 * kSecond;
constexpr std::uint64_t kHour = 60 * kMinute;
// The magnitude of the most negative duration; positive sums must stay one below it.
constexpr std::uint64_t kMagnitudeLimit = std::uint64_t{1} << 63;

struct Unit {
  std::string_view name;
  std::uint64_t nanoseconds;
};

constexpr std::array<Unit, 8> kUnits{{
    {"ns", kNanosecond},
    {"us", kMicrosecond},
    {"\u00B5s", kMicrosecond},  // micro sign
    {"\u03BCs", kMicrosecond},  // Greek small letter mu
    {"ms", kMillisecond},
    {"s", kSecond},
    {"m", kMinute},
    {"h", kHour},
}};

std::optional<std::uint64_t> unitNanoseconds(std::string_view name) {
  for (const Unit& unit : kUnits) {
    if (unit.name == name) return unit.nanoseconds;
  }
  return std::nullopt;
}

// Quotes the text inside a parse error: ASCII controls and every byte of a non-ASCII rune as
// \xhh, quotes and backslashes with a backslash. Cruder than %q on purpose, so messages name
// the exact bytes the user typed.
std::string quoteForMessage(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const DecodedRune decoded = decodeRune(text.substr(i));
    if (decoded.rune >= 0x80 || decoded.rune < U' ') {
      for (std::size_t j = 0; j < decoded.width; ++j) {
        const auto byte = static_cast<unsigned char>(text[i + j]);
        out += "\\x";
        appendHex(out, byte, 2);
      }
    } else {
      if (decoded.rune == U'"' || decoded.rune == U'\\') out += '\\';
      out += text[i];
    }
    i += decoded.width;
  }
  out += '"';
  return out;
}

DurationParse rejectInvalid(std::string_view original) {
  return {std::nullopt, "time: invalid duration " + quoteForMessage(original)};
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Leading [0-9]*; nullopt when the number passes 2^63.
std::optional<std::uint64_t> takeInteger(std::string_view& text) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    if (value > kMagnitudeLimit / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (value > kMagnitudeLimit) return std::nullopt;
  }
  text.remove_prefix(i);
  return value;
}

struct Fraction {
  std::uint64_t digits = 0;  // the fraction's digits as an integer
  double scale = 1;          // fraction value = digits / scale
};

// Leading [0-9]* after the decimal point. Digits beyond 64-bit precision are consumed but
// ignored; they cannot change the result by a nanosecond.
Fraction takeFraction(std::string_view& text) {
  Fraction fraction;
  bool saturated = false;
  std::size_t i = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    if (saturated) continue;
    if (fraction.digits > (kMagnitudeLimit - 1) / 10) {
      saturated = true;
      continue;
    }
    const std::uint64_t next = fraction.digits * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (next > kMagnitudeLimit) {
      saturated = true;
      continue;
    }
    fraction.digits = next;
    fraction.scale *= 10;
  }
  text.remove_prefix(i);
  return fraction;
}

// The unit runs up to the next digit or decimal point.
std::string_view takeUnitName(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] != '.' && !isDigit(text[i])) ++i;
  const std::string_view name = text.substr(0, i);
  text.remove_prefix(i);
  return name;
}

// Appends value / 10^precision, then the point and the fraction value % 10^precision without
// trailing zeros, unless the fraction is zero. The text is built front to back with appends
// only: GCC 12 at -O3 reports a false overlap (-Wrestrict) for a literal inserted at the front.
void appendDecimal(std::string& out, std::uint64_t value, int precision) {
  std::array<char, 9> fraction{};
  for (int i = precision - 1; i >= 0; --i) {
    fraction[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out += std::to_string(value);
  auto length = static_cast<std::size_t>(precision);
  while (length > 0 && fraction[length - 1] == '0') --length;
  if (length > 0) {
    out += '.';
    out.append(fraction.data(), length);
  }
}

}  // namespace

DurationParse parseDuration(std::string_view text) {
  const std::string_view original = text;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return {std::chrono::nanoseconds{0}, {}};
  if (text.empty()) return rejectInvalid(original);

  std::uint64_t total = 0;
  while (!text.empty()) {
    if (text[0] != '.' && !isDigit(text[0])) return rejectInvalid(original);

    const std::size_t before = text.size();
    const std::optional<std::uint64_t> whole = takeInteger(text);
    if (!whole) return rejectInvalid(original);
    const bool hasWholeDigits = text.size() != before;

    Fraction fraction;
    bool hasFractionDigits = false;
    if (!text.empty() && text[0] == '.') {
      text.remove_prefix(1);
      const std::size_t afterPoint = text.size();
      fraction = takeFraction(text);
      hasFractionDigits = text.size() != afterPoint;
    }
    if (!hasWholeDigits && !hasFractionDigits) return rejectInvalid(original);

    const std::string_view unitName = takeUnitName(text);
    if (unitName.empty()) {
      return {std::nullopt, "time: missing unit in duration " + quoteForMessage(original)};
    }
    const std::optional<std::uint64_t> unit = unitNanoseconds(unitName);
    if (!unit) {
      return {std::nullopt, "time: unknown unit " + quoteForMessage(unitName) + " in duration " +
                                quoteForMessage(original)};
    }

    if (*whole > kMagnitudeLimit / *unit) return rejectInvalid(original);
    std::uint64_t term = *whole * *unit;
    if (fraction.digits > 0) {
      // Floating point keeps fractions of an hour exact to the nanosecond.
      term += static_cast<std::uint64_t>(static_cast<double>(fraction.digits) *
                                         (static_cast<double>(*unit) / fraction.scale));
      if (term > kMagnitudeLimit) return rejectInvalid(original);
    }
    total += term;
    if (total > kMagnitudeLimit) return rejectInvalid(original);
  }

  if (negative) {
    // Two's complement negation reaches the most negative value, whose magnitude is 2^63.
    return {std::chrono::nanoseconds{static_cast<std::int64_t>(0 - total)}, {}};
  }
  if (total > kMagnitudeLimit - 1) return rejectInvalid(original);
  return {std::chrono::nanoseconds{static_cast<std::int64_t>(total)}, {}};
}

std::string formatDuration(std::chrono::nanoseconds duration) {
  const std::int64_t count = duration.count();
  const bool negative = count < 0;
  // Unsigned negation so the most negative value keeps its magnitude.
  std::uint64_t magnitude = static_cast<std::uint64_t>(count);
  if (negative) magnitude = 0 - magnitude;

  if (magnitude == 0) return "0s";
  std::string out;
  out.reserve(32);
  if (negative) out += '-';
  if (magnitude < kSecond) {
    if (magnitude < kMicrosecond) {
      appendDecimal(out, magnitude, 0);
      out += "ns";
    } else if (magnitude < kMillisecond) {
      appendDecimal(out, magnitude, 3);
      out += "\u00B5s";
    } else {
      appendDecimal(out, magnitude, 6);
      out += "ms";
    }
    return out;
  }
  const std::uint64_t hours = magnitude / kHour;
  const std::uint64_t minutes = magnitude % kHour / kMinute;
  if (hours > 0) {
    out += std::to_string(hours);
    out += 'h';
  }
  if (hours > 0 || minutes > 0) {
    out += std::to_string(minutes);
    out += 'm';
  }
  appendDecimal(out, magnitude % kMinute, 9);
  out += 's';
  return out;
}

}  // namespace forgeloom
