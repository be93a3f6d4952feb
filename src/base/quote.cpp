/*
 * Builds quoted text by choosing, rune by rune, how to write what it meets. In quoteGo an invalid
 * byte goes to appendByteEscape, a double quote or backslash gets a backslash in front, a
 * printable rune keeps its bytes, and what remains goes to appendEscapedRune. quoteRune makes the
 * same kind of choice for a single rune. The printable test is a binary search over a constant
 * table, so the functions share no mutable state.
 */
#include "base/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/hex.h"
#include "base/utf8.h"

namespace forgeloom {
namespace {

struct RuneRange {
  std::uint32_t first;
  std::uint32_t last;
};

// Both ends are inclusive. The ranges must ascend without overlap, or the binary search in
// isPrintRune picks the wrong one.
constexpr RuneRange kPrintRanges[] = {
#include "base/print_table.inc"
};

}  // namespace

void appendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  appendHex(out, byte, 2);
}

// Short escapes first, then the numeric forms.
void appendEscapedRune(std::string& out, char32_t rune) {
  switch (rune) {
    case U'\a':
      out += "\\a";
      return;
    case U'\b':
      out += "\\b";
      return;
    case U'\f':
      out += "\\f";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (rune < U' ' || rune == 0x7F) {
    appendByteEscape(out, static_cast<unsigned char>(rune));
  } else if (rune < 0x10000) {
    out += "\\u";
    appendHex(out, rune, 4);
  } else {
    out += "\\U";
    appendHex(out, rune, 8);
  }
}

bool isPrintRune(char32_t rune) {
  // Finds the first range that starts beyond the rune; the one before it is the sole candidate.
  // With ranges 10-20 and 30-40, the value 25 stops at the second, steps back to the first and
  // fails against 20.
  const auto after =
      std::upper_bound(std::begin(kPrintRanges), std::end(kPrintRanges), rune,
                       [](char32_t value, const RuneRange& range) { return value < range.first; });
  if (after == std::begin(kPrintRanges)) return false;
  return rune <= std::prev(after)->last;
}

std::string quoteGo(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const DecodedRune decoded = decodeRune(text);
    const std::string_view bytes = text.substr(0, decoded.width);
    text.remove_prefix(decoded.width);
    // The width tells an invalid byte from a real U+FFFD in the text, which is three bytes wide.
    if (decoded.rune == kRuneError && decoded.width == 1) {
      appendByteEscape(out, static_cast<unsigned char>(bytes[0]));
    } else if (decoded.rune == U'"' || decoded.rune == U'\\') {
      out += '\\';
      out += bytes;
    } else if (isPrintRune(decoded.rune)) {
      out += bytes;
    } else {
      appendEscapedRune(out, decoded.rune);
    }
  }
  out += '"';
  return out;
}

std::string quoteRune(char32_t rune) {
  std::string out = "'";
  if (rune == U'\'' || rune == U'\\') {
    out += '\\';
    appendUtf8(out, rune);
  } else if (isPrintRune(rune)) {
    appendUtf8(out, rune);
  } else {
    appendEscapedRune(out, rune);
  }
  out += '\'';
  return out;
}

}  // namespace forgeloom
