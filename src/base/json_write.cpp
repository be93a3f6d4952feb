#include "base/json_write.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace forgeloom {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Bytes below 0x80 that are written unchanged: printable ASCII (and DEL) other than the quote,
// the backslash and the HTML characters.
bool isPlainAscii(unsigned char c) {
  return c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void appendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\u00";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0xF];
  }
}

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence at the start of text, or 0 when its first byte does not begin
// one. Overlong forms, surrogates and values above U+10FFFF are invalid.
std::size_t validSequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;  // bounds of the second byte
  unsigned char high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(byte(i))) return 0;
  }
  return length;
}

bool isLineOrParagraphSeparator(std::string_view sequence) {
  return sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9";
}

// scientific is to_chars' shortest form such as "-1.5e+300" or "1e-07": the exponent has at
// least two digits, and the reference form drops the zero of a negative one ("1e-7").
void appendExponentForm(std::string& out, std::string_view scientific) {
  const std::size_t n = scientific.size();
  if (n >= 4 && scientific.substr(n - 4, 3) == "e-0") {
    out.append(scientific.substr(0, n - 2));
    out += scientific.back();
  } else {
    out.append(scientific);
  }
}

// Lays out the digits of a shortest scientific form without an exponent.
void appendPlainForm(std::string& out, std::string_view scientific) {
  const std::size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exponentText = scientific.substr(e + 1);
  const char* exponentBegin = exponentText.data() + (exponentText.front() == '+' ? 1 : 0);
  std::from_chars(exponentBegin, exponentText.data() + exponentText.size(), exponent);

  // Digits before the decimal point.
  const long integerDigits = static_cast<long>(exponent) + 1;
  const long digitCount = static_cast<long>(digits.size());
  if (integerDigits <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-integerDigits), '0');
    out += digits;
  } else if (integerDigits >= digitCount) {
    out += digits;
    out.append(static_cast<std::size_t>(integerDigits - digitCount), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(integerDigits));
    out += '.';
    out.append(digits, static_cast<std::size_t>(integerDigits));
  }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (isPlainAscii(c)) {
        out += static_cast<char>(c);
      } else {
        appendAsciiEscape(out, c);
      }
      ++i;
      continue;
    }
    const std::size_t length = validSequenceLength(text.substr(i));
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    const std::string_view sequence = text.substr(i, length);
    if (isLineOrParagraphSeparator(sequence)) {
      out += sequence.back() == '\xA8' ? "\\u2028" : "\\u2029";
    } else {
      out += sequence;
    }
    i += length;
  }
  out += '"';
}

MaybeError appendJsonFloat(std::string& out, double value) {
  if (std::isnan(value)) return makeError("json: unsupported value: NaN");
  if (std::isinf(value)) {
    return makeError(value > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  }
  // The shortest round-trip digits come from the scientific form; the plain form is laid out
  // from those digits, padding with zeros. (to_chars' own fixed form would print the exact
  // binary value of large numbers: 999999999999999868928 rather than 999999999999999900000.)
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return makeError("json: cannot format float");
  const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));

  const double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    appendExponentForm(out, scientific);
  } else {
    appendPlainForm(out, scientific);
  }
  return std::nullopt;
}

JsonWriter::JsonWriter(JsonLayout layout) : layout_(layout) {}

void JsonWriter::fail(std::string message) {
  if (!error_) error_ = makeError(std::move(message));
}

void JsonWriter::newLine(std::size_t depth) {
  out_ += '\n';
  out_.append(2 * depth, ' ');
}

// Writes what separates a value from its predecessor; false when no value may come here.
bool JsonWriter::beforeValue() {
  if (error_) return false;
  if (open_.empty()) {
    if (done_) fail("json: more than one top-level value");
    done_ = true;
    return !error_;
  }
  Level& level = open_.back();
  if (level.container == Container::object) {
    if (!afterKey_) {
      fail("json: object member without a key");
      return false;
    }
    afterKey_ = false;
    return true;
  }
  if (level.members++ > 0) out_ += ',';
  if (layout_ == JsonLayout::indented) newLine(open_.size());
  return true;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  if (error_) return *this;
  if (open_.empty() || open_.back().container != Container::object || afterKey_) {
    fail("json: key outside an object or without a value");
    return *this;
  }
  if (open_.back().members++ > 0) out_ += ',';
  if (layout_ == JsonLayout::indented) newLine(open_.size());
  appendJsonString(out_, name);
  out_ += layout_ == JsonLayout::indented ? ": " : ":";
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::openContainer(Container container, char opening) {
  if (!beforeValue()) return *this;
  out_ += opening;
  open_.push_back(Level{container});
  return *this;
}

JsonWriter& JsonWriter::closeContainer(Container container, char closing) {
  if (error_) return *this;
  if (open_.empty() || open_.back().container != container || afterKey_) {
    fail("json: unbalanced end of object or list");
    return *this;
  }
  const bool empty = open_.back().members == 0;
  open_.pop_back();
  // An empty container stays on one line: {} and [].
  if (layout_ == JsonLayout::indented && !empty) newLine(open_.size());
  out_ += closing;
  return *this;
}

JsonWriter& JsonWriter::beginObject() {
  return openContainer(Container::object, '{');
}
JsonWriter& JsonWriter::endObject() {
  return closeContainer(Container::object, '}');
}
JsonWriter& JsonWriter::beginList() {
  return openContainer(Container::list, '[');
}
JsonWriter& JsonWriter::endList() {
  return closeContainer(Container::list, ']');
}

JsonWriter& JsonWriter::string(std::string_view text) {
  if (beforeValue()) appendJsonString(out_, text);
  return *this;
}

JsonWriter& JsonWriter::int64(std::int64_t value) {
  if (beforeValue()) out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::uint64(std::uint64_t value) {
  if (beforeValue()) out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::float64(double value) {
  if (!beforeValue()) return *this;
  if (auto floatError = appendJsonFloat(out_, value)) fail(floatError->message);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  if (beforeValue()) out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  if (beforeValue()) out_ += "null";
  return *this;
}

MaybeError JsonWriter::error() const {
  if (error_) return error_;
  if (!open_.empty() || afterKey_) return makeError("json: unfinished document");
  if (!done_) return makeError("json: empty document");
  return std::nullopt;
}

}  // namespace forgeloom
