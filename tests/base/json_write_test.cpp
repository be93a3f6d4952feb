/*
 * Checks the JSON text that JsonWriter and appendJsonString produce, byte for byte. Calls are
 * chained on a writer, then error() is asked before the text from bytes() is compared, since a
 * document that is incomplete or misused counts as an error. One shared sample document is written
 * in both layouts, so the two expected texts differ in whitespace alone. Number and string rules
 * are checked through tables of inputs and exact outputs.
 */
#include "base/json_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace forgeloom {
namespace {

// A lone number is a complete document, so error() must be clear here without any list or object
// around it. The result is copied into a string because the writer ends with this function.
std::string floatText(double value) {
  JsonWriter writer;
  writer.float64(value);
  EXPECT_FALSE(writer.error()) << value;
  return std::string(writer.bytes());
}

// Plain digits are used for magnitudes from 1e-6 up to, but not including, 1e21. The digits are
// the fewest that read back as the same double, so 0.1 stays "0.1" and not "0.10000000000000001".
// The sign of negative zero is kept.
TEST(JsonFloat, ShortestFormWithExponentOnlyAtTheEnds) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},
      {1, "1"},
      {0.5, "0.5"},
      {0.0125, "0.0125"},
      {0.015625, "0.015625"},
      {1.25, "1.25"},
      {0.1, "0.1"},
      {1e-6, "0.000001"},  // the lower bound itself has no exponent
      {1e-7, "1e-7"},      // "e-07" loses the zero
      {-1e-7, "-1e-7"},
      {1.23e-7, "1.23e-7"},
      {1e-10, "1e-10"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {9.999999999999999e20, "999999999999999900000"},
      {1e21, "1e+21"},  // a positive exponent keeps its two digits
      {1e100, "1e+100"},
      {1.5e300, "1.5e+300"},
      {-0.0, "-0"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) EXPECT_EQ(floatText(c.value), c.text) << c.text;
}

TEST(JsonFloat, NonFiniteIsAnEncodingError) {
  for (const double value : {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
    JsonWriter writer;
    // The bad value follows a good one and is followed by endList(), so the error has to outlast
    // later calls.
    writer.beginList().float64(1).float64(value).endList();
    ASSERT_TRUE(writer.error());
    EXPECT_NE(writer.error()->message.find("unsupported value"), std::string::npos);
  }
}

// Only quote, backslash, newline, carriage return and tab get two-character escapes; other control
// bytes, backspace and form feed included, take the six-character form. The characters <, > and &
// are escaped too, which keeps the text inert inside HTML.
TEST(JsonString, Escaping) {
  struct Case {
    // A std::string rather than a char pointer, because one input holds a zero byte that would
    // otherwise cut it short.
    std::string input;
    const char* json;
  };
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\b\f\x01\x1f\x00", 5), R"("\u0008\u000c\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},  // DEL is not escaped
      {"<a href=x>&amp;</a>", R"("\u003ca href=x\u003e\u0026amp;\u003c/a\u003e")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"é€😀", "\"é€😀\""},                    // valid UTF-8 passes unchanged
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // an encoded U+FFFD is valid text
      // Each byte of an invalid sequence becomes one \ufffd.
      {"a\xFFz", R"("a\ufffdz")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},                      // cut short
      {"\xE2\x82z", R"("\ufffd\ufffdz")"},                    // cut short before ASCII
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\x80\xBF", R"("\ufffd\ufffd")"},                      // lone continuation bytes
  };
  for (const Case& c : cases) {
    std::string out;
    appendJsonString(out, c.input);
    EXPECT_EQ(out, c.json) << c.json;
  }
}

// A document with every kind of value, nested containers and empty ones.
void writeSample(JsonWriter& w) {
  w.beginObject();
  w.key("a").beginList().endList();
  w.key("b").beginObject().endObject();
  w.key("c").beginList();
  // List elements take no key, while the object inside the list needs one again. The number is the
  // largest uint64, which a signed path could not hold.
  w.int64(-1).beginObject().key("x").uint64(18446744073709551615u).endObject();
  w.beginList().float64(0.5).endList();
  w.endList();
  w.key("d").null();
  w.key("e<").boolean(true).key("f").boolean(false).key("g").string("h");
  w.endObject();
}

TEST(JsonWriter, CompactLayout) {
  JsonWriter w(JsonLayout::compact);
  writeSample(w);
  ASSERT_FALSE(w.error());
  EXPECT_EQ(w.bytes(), R"({"a":[],"b":{},"c":[-1,{"x":18446744073709551615},[0.5]],"d":null,)"
                       R"("e\u003c":true,"f":false,"g":"h"})");
}

// Each level indents by two spaces, empty containers stay on one line, and no newline follows the
// last bracket.
TEST(JsonWriter, IndentedLayout) {
  JsonWriter w(JsonLayout::indented);
  writeSample(w);
  ASSERT_FALSE(w.error());
  EXPECT_EQ(w.bytes(),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    -1,\n"
            "    {\n"
            "      \"x\": 18446744073709551615\n"
            "    },\n"
            "    [\n"
            "      0.5\n"
            "    ]\n"
            "  ],\n"
            "  \"d\": null,\n"
            "  \"e\\u003c\": true,\n"
            "  \"f\": false,\n"
            "  \"g\": \"h\"\n"
            "}");
}

TEST(JsonWriter, ScalarDocumentsAndExtremeIntegers) {
  JsonWriter text(JsonLayout::indented);
  text.string("x");
  EXPECT_FALSE(text.error());
  EXPECT_EQ(text.bytes(), "\"x\"");

  JsonWriter list;
  // The smallest int64 has no positive counterpart in that type, so its digits cannot be had by
  // simply negating it.
  list.beginList().int64(std::numeric_limits<std::int64_t>::min()).uint64(0).endList();
  EXPECT_FALSE(list.error());
  EXPECT_EQ(list.bytes(), "[-9223372036854775808,0]");
}

// Values much larger than the writer's buffer, escapes at their largest (six bytes for one), and a
// reserved buffer that is larger than the document: the bytes must be exactly the document.
TEST(JsonWriter, LongValuesAndReservedRoom) {
  // Each of the 5000 bytes grows to six, so with its quotes the string takes 30002 bytes.
  const std::string controls(5000, '\x01');
  std::string escaped = "\"";
  for (int i = 0; i < 5000; ++i) escaped += "\\u0001";
  escaped += "\"";

  std::string direct;
  appendJsonString(direct, controls);
  EXPECT_EQ(direct, escaped);

  JsonWriter w(JsonLayout::indented);
  // Reserves 1048576 bytes for a document of 30314; none of the spare room may show up in the
  // result.
  w.reserve(1 << 20);
  w.beginList().string(controls).string(std::string(300, 'x')).endList();
  ASSERT_FALSE(w.error());
  const std::string expected = "[\n  " + escaped + ",\n  \"" + std::string(300, 'x') + "\"\n]";
  EXPECT_EQ(w.bytes(), expected);
  EXPECT_EQ(w.take(), expected);
}

TEST(JsonWriter, MisuseIsReportedAndStopsWriting) {
  struct Case {
    const char* name;
    void (*build)(JsonWriter&);
  };
  // The last rows differ in kind: "unclosed" and "nothing written" make no wrong call, and are
  // errors only because error() is asked before the document is complete.
  const Case cases[] = {
      {"value without key", [](JsonWriter& w) { w.beginObject().int64(1).endObject(); }},
      {"key in a list", [](JsonWriter& w) { w.beginList().key("k").endList(); }},
      {"key after key", [](JsonWriter& w) { w.beginObject().key("a").key("b"); }},
      {"key without value", [](JsonWriter& w) { w.beginObject().key("a").endObject(); }},
      {"crossed ends", [](JsonWriter& w) { w.beginObject().endList(); }},
      {"end of nothing", [](JsonWriter& w) { w.endObject(); }},
      {"unclosed", [](JsonWriter& w) { w.beginList().int64(1); }},
      {"two documents", [](JsonWriter& w) { w.int64(1).int64(2); }},
      {"nothing written", [](JsonWriter&) {}},
  };
  for (const Case& c : cases) {
    JsonWriter w;
    c.build(w);
    EXPECT_TRUE(w.error()) << c.name;
  }

  JsonWriter stopped;
  // The number without a key fails right after the opening brace. The key, string and end that
  // follow would be valid by themselves but write nothing, so the text stays "{".
  stopped.beginObject().int64(1).key("a").string("b").endObject();
  EXPECT_EQ(stopped.bytes(), "{");
}

}  // namespace
}  // namespace forgeloom
