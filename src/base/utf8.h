#pragma once
// UTF-8 with the lenient rules of the formats we reproduce: an invalid or truncated sequence never
// stops a scan, it counts as one replacement rune of one byte. The one validator of the program:
// every reader, writer and quoter asks it where a valid sequence ends.

#include <cstddef>
#include <string>
#include <string_view>

namespace forgeloom {

inline constexpr char32_t kRuneError = U'\uFFFD';
inline constexpr std::string_view kRuneErrorUtf8 = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of a non-empty text, or 0 when its first byte
// does not begin one: overlong forms, surrogates, values above U+10FFFF and truncated sequences
// are invalid. Inline: the JSON writer asks for every non-ASCII character.
inline std::size_t utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;  // the bounds of the second byte depend on the lead byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Length of the longest prefix of text that is valid UTF-8.
std::size_t validUtf8Prefix(std::string_view text);

// text with each byte that begins no valid sequence replaced by U+FFFD, into target.
void assignValidUtf8(std::string& target, std::string_view text);

struct DecodedRune {
  char32_t rune;      // kRuneError for an invalid byte
  std::size_t width;  // bytes consumed: 1 to 4; 0 only for empty input
};

// Decodes the first rune of `text`. An invalid or truncated sequence gives {kRuneError, 1}, so
// the caller moves on by exactly one byte.
DecodedRune decodeRune(std::string_view text);

// Appends the UTF-8 bytes of `rune` (a valid code point).
void appendUtf8(std::string& out, char32_t rune);

// UTF-16 code units as UTF-8: a surrogate pair gives its rune, a lone surrogate U+FFFD.
std::string utf8FromUtf16(std::u16string_view units);

// The first `n` runes of `text` (all of it when shorter), each invalid byte counting as one
// rune; bytes are kept as they are, never replaced.
std::string truncateRunes(std::string_view text, std::size_t n);

}  // namespace forgeloom
