/*
 * Checks four functions that work on UTF-8 text, quoteGo, isPrintRune, decodeRune and
 * truncateRunes, against tables of literal inputs and results. The tables share one view of broken
 * text: a byte that begins no valid sequence stands alone, so quoting escapes just that byte,
 * decoding gives kRuneError with width 1 for it, and truncation counts it as one rune. The
 * decoding test prints its inputs through quoteGo, so a fault in quoting can also garble the
 * messages of that test.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace forgeloom {
namespace {

TEST(QuoteGo, EscapesWhatCannotBePrinted) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // Raw literals keep their backslashes, so the expected \x1f is four characters while the input
  // holds one byte. The row with a NUL gives its length, 3, because a string built from the bare
  // literal would end at that NUL.
  const Case cases[] = {
      {"", R"("")"},
      {"abc 5", R"("abc 5")"},
      {"\a\b\f\r\n\t\v", R"("\a\b\f\r\n\t\v")"},
      {"\"\\", R"("\"\\")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      // Printable non-ASCII runes stay as they are, U+FFFD included when validly encoded.
      {"h\u00e9llo \u263a \U0001F600 \uFFFD", "\"h\u00e9llo \u263a \U0001F600 \uFFFD\""},
      // Spaces other than U+0020, format and unassigned runes: \u or \U with lower-case hex.
      {"\u00a0\u0085\u00ad\u2028\ufeff\u3000\u0378",
       R"("\u00a0\u0085\u00ad\u2028\ufeff\u3000\u0378")"},
      {"\U000E0001\U0010FFFF\U000F0000", R"("\U000e0001\U0010ffff\U000f0000")"},
      // Each byte of invalid UTF-8 is escaped on its own, and decoding resumes after it.
      {"\xff", R"("\xff")"},
      {"a\x80"
       "b",
       R"("a\x80b")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xe2\x82(", R"("\xe2\x82(")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xc0\x80", R"("\xc0\x80")"},                  // overlong
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(quoteGo(c.text), c.quoted) << c.quoted;
}

TEST(IsPrintRune, FollowsTheCategoryRanges) {
  struct Case {
    char32_t rune;
    bool printable;
  };
  // Several rows come in pairs on both sides of a range edge: 0xA0 is refused and 0xA1 accepted,
  // 0x377 accepted and 0x378 refused. A char32_t can also hold a surrogate or a value past
  // 0x10FFFF, and those must give false as well.
  const Case cases[] = {
      {U' ', true},     {U'~', true},      {0x1F, false},     {0x7F, false},
      {0xA0, false},    {0xA1, true},      {0xAD, false},     {0x377, true},
      {0x378, false},   {0xFFFD, true},    {0xD800, false},   {0x1F600, true},
      {0xE0001, false}, {0x10FFFF, false}, {0x110000, false}, {0, false},
  };
  for (const Case& c : cases) {
    // The cast makes the rune print as a hex number; since C++20 a narrow stream does not accept a
    // char32_t.
    EXPECT_EQ(isPrintRune(c.rune), c.printable) << std::hex << static_cast<unsigned>(c.rune);
  }
}

TEST(DecodeRune, InvalidBytesAreOneByteReplacements) {
  struct Case {
    std::string text;
    char32_t rune;
    std::size_t width;
  };
  // The width is what tells a properly encoded U+FFFD from a broken byte: both give kRuneError,
  // but the first has width 3 and the second width 1. In this table only the empty text has width
  // 0.
  const Case cases[] = {
      {"", kRuneError, 0},
      {"a", U'a', 1},
      {"\u00e9", 0xE9, 2},
      {"\u20ac", 0x20AC, 3},
      {"\U0010FFFF", 0x10FFFF, 4},
      {"\uFFFD", kRuneError, 3},
      {"\x80", kRuneError, 1},
      {"\xe2\x82", kRuneError, 1},
      {"\xe2(\xac", kRuneError, 1},
      {"\xed\xbf\xbf", kRuneError, 1},
      {"\xe0\x9f\xbf", kRuneError, 1},
      {"\xf0\x8f\xbf\xbf", kRuneError, 1},
      {"\xf5\x80\x80\x80", kRuneError, 1},
  };
  for (const Case& c : cases) {
    const DecodedRune decoded = decodeRune(c.text);
    EXPECT_EQ(decoded.rune, c.rune) << quoteGo(c.text);
    EXPECT_EQ(decoded.width, c.width) << quoteGo(c.text);
  }
}

TEST(TruncateRunes, CountsRunesAndKeepsInvalidBytes) {
  // The literal is split before the c because a hex escape takes every hex digit that follows, so
  // \x82c would be read as one escape.
  const std::string text =
      "a\xff\xe2\x82"
      "c\u65e5\U0001F600";
  const std::string prefixes[] = {
      "",
      "a",
      "a\xff",
      "a\xff\xe2",
      "a\xff\xe2\x82",
      "a\xff\xe2\x82"
      "c",
      "a\xff\xe2\x82"
      "c\u65e5",
      text,
  };
  // The index is the rune count: prefixes[4] is the a and three single bytes, and prefixes[7] is
  // the whole text of seven runes.
  for (std::size_t n = 0; n < std::size(prefixes); ++n) {
    EXPECT_EQ(truncateRunes(text, n), prefixes[n]) << n;
  }
  // A count larger than the text has runes gives the whole text back.
  EXPECT_EQ(truncateRunes(text, 100), text);
  EXPECT_EQ(truncateRunes("h\u00e9llo", 2), "h\u00e9");
}

}  // namespace
}  // namespace forgeloom
