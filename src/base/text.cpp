#include "base/text.h"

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
    if (!isSpaceRune(decoded.rune)) break;
    text.remove_prefix(decoded.width);
  }
  while (const std::size_t width = trailingSpaceWidth(text)) text.remove_suffix(width);
  return std::string(text);
}

}  // namespace forgeloom
