#include "base/json_write.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/hex.h"
#include "base/utf8.h"

namespace forgeloom {

namespace {

// An escaped string takes at most six bytes per byte (\u00XX or \ufffd) plus its quotes.
constexpr std::size_t escapedSizeBound(std::size_t size) {
  return 6 * size + 2;
}

// Large enough for any 64-bit integer with its sign.
constexpr std::size_t kIntegerRoom = 24;

// Large enough for any float in either form, sign included.
constexpr std::size_t kFloatRoom = 64;

// Bytes below 0x80 that are written unchanged: printable ASCII (and DEL) other than the quote,
// the backslash and the HTML characters.
constexpr std::array<bool, 256> plainAsciiTable() {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = true;
  for (const char c : {'"', '\\', '<', '>', '&'}) table[static_cast<unsigned char>(c)] = false;
  return table;
}

constexpr std::array<bool, 256> kPlainAscii = plainAsciiTable();

bool isPlainAscii(unsigned char c) {
  return kPlainAscii[c];
}

// Whether all eight bytes of a word are plain: none at 0x80 or above, none below 0x20, none of
// the five escaped characters. Each test is the exact "has a byte below n" or "has a zero byte"
// of the word (for n up to 0x80), eight bytes at once.
bool plainWord(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  const auto hasByte = [word](unsigned char c) {
    const std::uint64_t x = word ^ (kOnes * c);
    return (x - kOnes) & ~x & kHigh;
  };
  return (word & kHigh) == 0 && ((word - kOnes * 0x20) & ~word & kHigh) == 0 &&
         (hasByte('"') | hasByte('\\') | hasByte('<') | hasByte('>') | hasByte('&')) == 0;
}

// The end of the run of plain bytes that starts at from: a word at a time while whole words are
// plain (most text is), then byte by byte.
std::size_t plainRunEnd(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + end, 8);
    if (!plainWord(word)) break;
    end += 8;
  }
  while (end < text.size() && isPlainAscii(static_cast<unsigned char>(text[end]))) ++end;
  return end;
}

char* copyBytes(char* to, std::string_view bytes) {
  std::memcpy(to, bytes.data(), bytes.size());
  return to + bytes.size();
}

// The escape of an ASCII byte that is not plain: a short one for the common characters, \u00XX
// for the rest.
char* writeAsciiEscape(char* to, unsigned char c) {
  *to++ = '\\';
  switch (c) {
    case '"':
    case '\\':
      *to++ = static_cast<char>(c);
      return to;
    case '\n':
      *to++ = 'n';
      return to;
    case '\r':
      *to++ = 'r';
      return to;
    case '\t':
      *to++ = 't';
      return to;
    default:
      *to++ = 'u';
      *to++ = '0';
      *to++ = '0';
      *to++ = kLowerHexDigits[c >> 4];
      *to++ = kLowerHexDigits[c & 0xF];
      return to;
  }
}

bool isLineOrParagraphSeparator(std::string_view sequence) {
  return sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9";
}

// Writes text as a JSON string; to has room for escapedSizeBound(text.size()) bytes.
char* writeJsonString(char* to, std::string_view text) {
  *to++ = '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t plainEnd = plainRunEnd(text, i);
    to = copyBytes(to, text.substr(i, plainEnd - i));
    i = plainEnd;
    if (i == text.size()) break;

    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      to = writeAsciiEscape(to, c);
      ++i;
      continue;
    }
    const std::size_t length = utf8SequenceLength(text.substr(i));
    if (length == 0) {
      to = copyBytes(to, "\\ufffd");
      ++i;
      continue;
    }
    const std::string_view sequence = text.substr(i, length);
    if (isLineOrParagraphSeparator(sequence)) {
      to = copyBytes(to, sequence.back() == '\xA8' ? "\\u2028" : "\\u2029");
    } else {
      to = copyBytes(to, sequence);
    }
    i += length;
  }
  *to++ = '"';
  return to;
}

// scientific is to_chars' shortest form such as "-1.5e+300" or "1e-07": the exponent has at
// least two digits, and the reference form drops the zero of a negative one ("1e-7").
char* writeExponentForm(char* to, std::string_view scientific) {
  const std::size_t n = scientific.size();
  if (n >= 4 && scientific.substr(n - 4, 3) == "e-0") {
    to = copyBytes(to, scientific.substr(0, n - 2));
    *to++ = scientific.back();
    return to;
  }
  return copyBytes(to, scientific);
}

// Lays out the digits of a shortest scientific form without an exponent.
char* writePlainForm(char* to, std::string_view scientific) {
  const std::size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  if (mantissa.front() == '-') {
    *to++ = '-';
    mantissa.remove_prefix(1);
  }
  char digitBuffer[32];
  std::size_t digitCount = 0;
  for (const char c : mantissa) {
    if (c != '.') digitBuffer[digitCount++] = c;
  }
  const std::string_view digits(digitBuffer, digitCount);
  int exponent = 0;
  const std::string_view exponentText = scientific.substr(e + 1);
  const char* exponentBegin = exponentText.data() + (exponentText.front() == '+' ? 1 : 0);
  std::from_chars(exponentBegin, exponentText.data() + exponentText.size(), exponent);

  // Only called below 1e21, so at most 21 digits before the point and 6 zeros after it.
  const long integerDigits = static_cast<long>(exponent) + 1;
  if (integerDigits <= 0) {
    to = copyBytes(to, "0.");
    to = std::fill_n(to, -integerDigits, '0');
    return copyBytes(to, digits);
  }
  if (integerDigits >= static_cast<long>(digitCount)) {
    to = copyBytes(to, digits);
    return std::fill_n(to, integerDigits - static_cast<long>(digitCount), '0');
  }
  const auto split = static_cast<std::size_t>(integerDigits);
  to = copyBytes(to, digits.substr(0, split));
  *to++ = '.';
  return copyBytes(to, digits.substr(split));
}

MaybeError unsupportedFloat(double value) {
  if (std::isnan(value)) return makeError("json: unsupported value: NaN");
  return makeError(value > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
}

// Writes a finite float into kFloatRoom bytes at to.
char* writeFloat(char* to, double value) {
  const double magnitude = std::fabs(value);
  const bool exponentForm = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  // Below 2^53 every integer part is exact, so to_chars' shortest plain form has the same digits
  // as the shortest round-trip form. Above it, to_chars would print the exact binary value
  // (999999999999999868928, not 999999999999999900000); there the shortest digits come from the
  // scientific form and are padded with zeros.
  if (!exponentForm && magnitude < 9007199254740992.0) {
    return std::to_chars(to, to + kFloatRoom, value, std::chars_format::fixed).ptr;
  }
  char buffer[kFloatRoom];
  const char* end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  return exponentForm ? writeExponentForm(to, scientific) : writePlainForm(to, scientific);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.resize(start + escapedSizeBound(text.size()));
  const char* end = writeJsonString(out.data() + start, text);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

JsonWriter::JsonWriter(JsonLayout layout) : layout_(layout) {}

void JsonWriter::reserve(std::size_t bytes) {
  if (bytes > out_.size()) out_.resize(bytes);
}

void JsonWriter::grow(std::size_t n) {
  out_.resize(std::max(2 * out_.size(), used_ + n + 256));
}

void JsonWriter::put(std::string_view piece) {
  advance(copyBytes(room(piece.size()), piece));
}

std::string JsonWriter::take() {
  out_.resize(used_);
  used_ = 0;
  return std::move(out_);
}

void JsonWriter::fail(std::string message) {
  if (!error_) error_ = makeError(std::move(message));
}

void JsonWriter::newLine(std::size_t depth) {
  const std::size_t indent = 2 * depth;
  char* to = room(1 + indent);
  *to++ = '\n';
  advance(std::fill_n(to, indent, ' '));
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
  if (level.members++ > 0) put(",");
  if (layout_ == JsonLayout::indented) newLine(open_.size());
  return true;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  if (error_) return *this;
  if (open_.empty() || open_.back().container != Container::object || afterKey_) {
    fail("json: key outside an object or without a value");
    return *this;
  }
  if (open_.back().members++ > 0) put(",");
  if (layout_ == JsonLayout::indented) newLine(open_.size());
  char* to = writeJsonString(room(escapedSizeBound(name.size()) + 2), name);
  *to++ = ':';
  if (layout_ == JsonLayout::indented) *to++ = ' ';
  advance(to);
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::openContainer(Container container, char opening) {
  if (!beforeValue()) return *this;
  put(std::string_view(&opening, 1));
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
  put(std::string_view(&closing, 1));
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
  if (beforeValue()) advance(writeJsonString(room(escapedSizeBound(text.size())), text));
  return *this;
}

JsonWriter& JsonWriter::int64(std::int64_t value) {
  if (!beforeValue()) return *this;
  char* to = room(kIntegerRoom);
  advance(std::to_chars(to, to + kIntegerRoom, value).ptr);
  return *this;
}

JsonWriter& JsonWriter::uint64(std::uint64_t value) {
  if (!beforeValue()) return *this;
  char* to = room(kIntegerRoom);
  advance(std::to_chars(to, to + kIntegerRoom, value).ptr);
  return *this;
}

JsonWriter& JsonWriter::float64(double value) {
  if (!beforeValue()) return *this;
  if (!std::isfinite(value)) {
    fail(unsupportedFloat(value)->message);
    return *this;
  }
  advance(writeFloat(room(kFloatRoom), value));
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  if (beforeValue()) put(value ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::null() {
  if (beforeValue()) put("null");
  return *this;
}

MaybeError JsonWriter::error() const {
  if (error_) return error_;
  if (!open_.empty() || afterKey_) return makeError("json: unfinished document");
  if (!done_) return makeError("json: empty document");
  return std::nullopt;
}

}  // namespace forgeloom
