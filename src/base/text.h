#pragma once

#include <string>
#include <string_view>

namespace forgeloom {

// White space as Unicode defines it (ASCII blanks and line ends included).
bool isSpaceRune(char32_t rune);

// White space between JSON tokens: space, tab, carriage return and line feed only. Inline: the
// JSON readers test every byte between tokens.
inline bool isJsonSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A control character: C0 (U+0000 to U+001F, the tab included), DEL, or C1 (U+0080 to U+009F).
bool isControlRune(char32_t rune);

// `text` without leading and trailing white space (ASCII and Unicode white space).
std::string trimSpace(std::string_view text);

// `line` fit to be written as one line of a console or a feed, whatever text from outside it
// carries: control characters other than the tab (the rest of C0, DEL, and C1 U+0080 to U+009F)
// and bytes that begin no valid UTF-8 sequence (a raw 0x9b is CSI to some terminals) are written
// as backslash escapes: \n, \r and the other short forms of C0, \x1b for the remaining bytes,
// \u0085 for C1. Everything else, the tab and valid non-ASCII text included, is kept byte for
// byte; a backslash is not escaped, so ordinary text never changes.
std::string escapeControls(std::string_view line);

}  // namespace forgeloom
