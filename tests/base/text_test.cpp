/*
 * Checks that escapeControls turns control characters and broken UTF-8 bytes into visible escapes
 * while a tab, a backslash and other text pass unchanged.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace forgeloom {
namespace {

TEST(EscapeControls, KeepsOrdinaryTextAndEscapesEveryControl) {
  struct Case {
    const char* name;
    std::string line;
    std::string shown;
  };
  const Case cases[] = {
      {"ordinary text, tab and backslash kept",
       "\u2192 order 7 \u2713 \u23f3 \u2026 \u00e9\u00a0\tC:\\dir\\n \xef\xbf\xbd",
       "\u2192 order 7 \u2713 \u23f3 \u2026 \u00e9\u00a0\tC:\\dir\\n \xef\xbf\xbd"},
      {"empty", "", ""},
      {"line breaks", "a\nb\r\nc", "a\\nb\\r\\nc"},
      {"short forms", "\a\b\f\v", "\\a\\b\\f\\v"},
      {"escape sequence", "\x1b[31mred\x1b]0;title\x07", "\\x1b[31mred\\x1b]0;title\\a"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"C1 as UTF-8", "\u0085next\u009b2J\u0080", "\\u0085next\\u009b2J\\u0080"},
      {"bytes that begin no sequence",
       "\x9b"
       "2J \xff \xe2\x86 \xc0\xaf",
       "\\x9b2J \\xff \\xe2\\x86 \\xc0\\xaf"},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeControls(c.line), c.shown) << c.name;
}

}  // namespace
}  // namespace forgeloom
