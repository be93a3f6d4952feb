#pragma once
// UTF-8 decoding with the lenient rules of the formats we reproduce: an invalid or truncated
// sequence never stops a scan, it counts as one replacement rune of one byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace forgeloom {

inline constexpr char32_t kRuneError = U'\uFFFD';

struct DecodedRune {
  char32_t rune;      // kRuneError for an invalid byte
  std::size_t width;  // bytes consumed: 1 to 4; 0 only for empty input
};

// Decodes the first rune of `text`. Overlong forms, surrogates, values above U+10FFFF and
// truncated sequences give {kRuneError, 1}, so the caller moves on by exactly one byte.
DecodedRune decodeRune(std::string_view text);

// Appends the UTF-8 bytes of `rune` (a valid code point).
void appendUtf8(std::string& out, char32_t rune);

// The first `n` runes of `text` (all of it when shorter), each invalid byte counting as one
// rune; bytes are kept as they are, never replaced.
std::string truncateRunes(std::string_view text, std::size_t n);

}  // namespace forgeloom
