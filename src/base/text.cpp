/*
 * Classifies white space and control characters, trims text and escapes lines for display.
 * escapeControls walks a shrinking view, copying or escaping ASCII bytes directly and passing the
 * rest through decodeRune, whose width of at least 1 for non-empty text keeps the loop moving. The
 * escape spellings come from the quoter, so both agree.
 */
#include "base/text.h"

#include "base/quote.h"
#include "base/utf8.h"

namespace forgeloom {

bool isSpaceRune(char32_t rune) {
  switch (rune) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case U'\u0085':
    case U'\u00A0':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000':
      return true;
    default:
      // Eleven consecutive spaces, tested as one range.
      return rune >= U'\u2000' && rune <= U'\u200A';
  }
}

namespace {

// Width of the white-space rune that ends `text`, or 0.
std::size_t trailingSpaceWidth(std::string_view text) {
  for (std::size_t width = 1; width <= 4 && width <= text.size(); ++width) {
    const DecodedRune decoded = decodeRune(text.substr(text.size() - width));
    if (decoded.width == width) return isSpaceRune(decoded.rune) ? width : 0;
  }
  return 0;
}

}  // namespace

std::string trimSpace(std::string_view text) {
  while (!text.empty()) {
    const DecodedRune decoded = decodeRune(text);
    // An invalid byte decodes to U+FFFD, which is not white space, so it ends the trimming and
    // stays in the result.
    if (!isSpaceRune(decoded.rune)) break;
    text.remove_prefix(decoded.width);
  }
  while (const std::size_t width = trailingSpaceWidth(text)) text.remove_suffix(width);
  return std::string(text);
}

bool isControlRune(char32_t rune) {
  return rune < 0x20 || (rune >= 0x7f && rune <= 0x9f);
}

namespace {

bool isEscapedControl(unsigned char c) {
  return c != '\t' && isControlRune(c);
}

}  // namespace

std::string escapeControls(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  while (!line.empty()) {
    const auto c = static_cast<unsigned char>(line.front());
    if (c < 0x80) {
      if (isEscapedControl(c)) {
        appendEscapedRune(out, c);
      } else {
        out += static_cast<char>(c);
      }
      line.remove_prefix(1);
      continue;
    }
    const DecodedRune decoded = decodeRune(line);
    if (decoded.rune == kRuneError && decoded.width == 1) {
      appendByteEscape(out, c);  // a byte that begins no valid sequence
    } else if (isControlRune(decoded.rune)) {
      appendEscapedRune(out, decoded.rune);  // C1: \u0085
    } else {
      out.append(line.substr(0, decoded.width));
    }
    line.remove_prefix(decoded.width);
  }
  return out;
}

}  // namespace forgeloom
