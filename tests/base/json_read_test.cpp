#include "base/json_read.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace forgeloom {
namespace {

// The expected messages and results below are what Go 1.19's encoding/json gives for the
// same input and an equivalent Go struct, except where a test says otherwise: a key given twice
// and a map entry that is null or of the wrong kind.

struct InnerRecord {
  std::string Name;
  std::int64_t Count = 0;

  static const JsonRecord<InnerRecord>& jsonFields() {
    static const JsonRecord<InnerRecord> record{
        "inner", {field<&InnerRecord::Name>("name"), field<&InnerRecord::Count>("count")}};
    return record;
  }
};

struct SampleRecord {
  std::string Text = "keep";
  std::int64_t Signed = 0;
  std::uint64_t Unsigned = 0;
  double Ratio = 0;
  bool Flag = true;
  InnerRecord Inner;
  std::vector<std::string> List{"old"};
  std::vector<InnerRecord> Items;
  std::map<std::string, InnerRecord> Table{{"old", InnerRecord{}}};
  std::string KindS;
  int Small = 0;

  static const JsonRecord<SampleRecord>& jsonFields() {
    static const JsonRecord<SampleRecord> record{"sample",
                                                 {
                                                     field<&SampleRecord::Text>("text"),
                                                     field<&SampleRecord::Signed>("signed"),
                                                     field<&SampleRecord::Unsigned>("unsigned"),
                                                     field<&SampleRecord::Ratio>("ratio"),
                                                     field<&SampleRecord::Flag>("flag"),
                                                     field<&SampleRecord::Inner>("inner"),
                                                     field<&SampleRecord::List>("list"),
                                                     field<&SampleRecord::Items>("items"),
                                                     field<&SampleRecord::Table>("table"),
                                                     field<&SampleRecord::KindS>("kind_s"),
                                                     field<&SampleRecord::Small>("small"),
                                                 }};
    return record;
  }
};

std::string dumpInner(const InnerRecord& value) {
  return value.Name + "/" + std::to_string(value.Count);
}

// The whole record on one line: text|signed|unsigned|ratio|flag|inner|list|items|table|kind_s
std::string dump(const SampleRecord& value) {
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%g", value.Ratio);
  std::string out = value.Text + "|" + std::to_string(value.Signed) + "|" +
                    std::to_string(value.Unsigned) + "|" + ratio + "|" + (value.Flag ? "1" : "0") +
                    "|" + dumpInner(value.Inner) + "|";
  for (std::size_t i = 0; i < value.List.size(); ++i) out += (i ? "," : "") + value.List[i];
  out += "|";
  for (std::size_t i = 0; i < value.Items.size(); ++i) {
    out += (i ? "," : "") + dumpInner(value.Items[i]);
  }
  out += "|";
  bool first = true;
  for (const auto& [key, entry] : value.Table) {
    out += (first ? "" : ",") + key + "=" + dumpInner(entry);
    first = false;
  }
  return out + "|" + value.KindS;
}

const char* const kUntouched = "keep|0|0|0|1|/0|old||old=/0|";

std::string replacementChars(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "\xEF\xBF\xBD";
  return out;
}

struct Case {
  std::string input;
  std::string error;  // empty: no error
  std::string result;
};

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SampleRecord value;
    const MaybeError error = jsonUnmarshal(c.input, value);
    EXPECT_EQ(error ? error->message : "", c.error) << c.input;
    EXPECT_EQ(dump(value), c.result) << c.input;
  }
}

TEST(JsonUnmarshal, FillsEveryKindOfField) {
  expectCases({
      {R"({"text":"a","signed":-5,"unsigned":7,"ratio":1.5,"flag":false,"small":-3,
          "inner":{"name":"n","count":2},"list":["x","y"],"items":[{"name":"i"}],
          "table":{"k":{"count":4}},"kind_s":"s"})",
       "", "a|-5|7|1.5|0|n/2|x,y|i/0|k=/4,old=/0|s"},
      {R"({"signed":-9223372036854775808,"unsigned":18446744073709551615,"ratio":1e-400})", "",
       "keep|-9223372036854775808|18446744073709551615|0|1|/0|old||old=/0|"},
      {R"({"ratio":12,"signed":-0})", "", "keep|0|0|12|1|/0|old||old=/0|"},
      {" \t\r\n{\"text\":\"ws\"}\n ", "", "ws|0|0|0|1|/0|old||old=/0|"},
      {"null", "", kUntouched},
      {R"({"unknown":{"deep":[[[{"text":1}]]],"x":[1,"2",null]},"text":"ok"})", "",
       "ok|0|0|0|1|/0|old||old=/0|"},
  });
}

TEST(JsonUnmarshal, NullLeavesFieldsAsTheyAre) {
  // Go would also reset the list and the map to nil; here they stay as they were.
  expectCases({
      {R"({"text":null,"list":null,"table":null,"inner":null,"flag":null,"signed":null})", "",
       kUntouched},
      // A null list element keeps its place; a null map value makes no entry (Go makes an empty
      // one, which the pending energy table would take for order 0).
      {R"({"list":["a",null,"c"],"table":{"k":null}})", "", "keep|0|0|0|1|/0|a,,c||old=/0|"},
  });
}

TEST(JsonUnmarshal, WrongKindIsSkippedWhileOtherFieldsAreSet) {
  expectCases({
      {R"({"text":1,"signed":2})",
       "json: cannot unmarshal number into Go struct field sample.text of type string",
       "keep|2|0|0|1|/0|old||old=/0|"},
      {R"({"signed":"x","text":"after"})",
       "json: cannot unmarshal string into Go struct field sample.signed of type int64",
       "after|0|0|0|1|/0|old||old=/0|"},
      {R"({"text":true,"signed":"y"})",
       "json: cannot unmarshal bool into Go struct field sample.text of type string", kUntouched},
      {R"({"flag":1})",
       "json: cannot unmarshal number into Go struct field sample.flag of type bool", kUntouched},
      {R"({"ratio":"1"})",
       "json: cannot unmarshal string into Go struct field sample.ratio of type float64",
       kUntouched},
      {R"({"inner":[1],"text":"t"})",
       "json: cannot unmarshal array into Go struct field sample.inner of type main.inner",
       "t|0|0|0|1|/0|old||old=/0|"},
      {R"({"list":{"a":1},"text":"t"})",
       "json: cannot unmarshal object into Go struct field sample.list of type []string",
       "t|0|0|0|1|/0|old||old=/0|"},
      {R"({"table":[1]})",
       "json: cannot unmarshal array into Go struct field sample.table of type "
       "map[string]main.inner",
       kUntouched},
      {R"({"list":["x",2,"z"]})",
       "json: cannot unmarshal number into Go struct field sample.list of type string",
       "keep|0|0|0|1|/0|x,,z||old=/0|"},
      {R"({"inner":{"name":"n","count":"bad"},"text":"t"})",
       "json: cannot unmarshal string into Go struct field inner.inner.count of type int64",
       "t|0|0|0|1|n/0|old||old=/0|"},
      {R"({"items":[{"name":"a"},{"count":true}]})",
       "json: cannot unmarshal bool into Go struct field inner.items.count of type int64",
       "keep|0|0|0|1|/0|old|a/0,/0|old=/0|"},
      {R"({"table":{"k":{"count":"x"}}})",
       "json: cannot unmarshal string into Go struct field inner.table.count of type int64",
       "keep|0|0|0|1|/0|old||k=/0,old=/0|"},
      // A map value of the wrong kind makes no entry, and the entries around it are still set.
      {R"({"table":{"a":5,"b":"x","c":[{}],"d":true,"e":{"name":"e"}},"text":"t"})",
       "json: cannot unmarshal number into Go struct field sample.table of type main.inner",
       "t|0|0|0|1|/0|old||e=e/0,old=/0|"},
      {"[1]", "json: cannot unmarshal array into Go value of type main.sample", kUntouched},
      {R"("str")", "json: cannot unmarshal string into Go value of type main.sample", kUntouched},
      // Only the first error is reported.
      {R"({"text":1,"flag":"x"})",
       "json: cannot unmarshal number into Go struct field sample.text of type string", kUntouched},
  });
}

TEST(JsonUnmarshal, NumbersFollowTheFieldType) {
  const std::string untouchedTail = "|1|/0|old||old=/0|";
  expectCases({
      {R"({"signed":1.0})",
       "json: cannot unmarshal number 1.0 into Go struct field sample.signed of type int64",
       kUntouched},
      {R"({"signed":1e2})",
       "json: cannot unmarshal number 1e2 into Go struct field sample.signed of type int64",
       kUntouched},
      {R"({"signed":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into Go struct field sample.signed of "
       "type int64",
       kUntouched},
      {R"({"unsigned":-1})",
       "json: cannot unmarshal number -1 into Go struct field sample.unsigned of type uint64",
       kUntouched},
      {R"({"unsigned":-0})",
       "json: cannot unmarshal number -0 into Go struct field sample.unsigned of type uint64",
       kUntouched},
      {R"({"unsigned":18446744073709551616})",
       "json: cannot unmarshal number 18446744073709551616 into Go struct field sample.unsigned "
       "of type uint64",
       kUntouched},
      {R"({"ratio":1e400})",
       "json: cannot unmarshal number 1e400 into Go struct field sample.ratio of type float64",
       kUntouched},
      {R"({"small":2147483648})",
       "json: cannot unmarshal number 2147483648 into Go struct field sample.small of type int",
       kUntouched},
      {R"({"ratio":0.1,"unsigned":9007199254740993})", "",
       "keep|0|9007199254740993|0.1" + untouchedTail},
  });
  // Go reads any exponent; the parser refuses one beyond 32 bits, which fails the whole text.
  SampleRecord huge;
  EXPECT_EQ(jsonUnmarshal(R"({"text":"t","ratio":1e9999999999})", huge)->message,
            "json: exponent overflow");
  EXPECT_EQ(dump(huge), kUntouched);

  SampleRecord exact;
  ASSERT_FALSE(jsonUnmarshal(R"({"ratio":2.2250738585072011e-308,"small":-2147483648})", exact));
  EXPECT_EQ(exact.Ratio, 2.2250738585072011e-308);
  EXPECT_EQ(exact.Small, -2147483648);
}

TEST(JsonUnmarshal, MatchesKeysExactlyThenCaseInsensitively) {
  struct TwinKeys {
    std::string Lower;
    std::string Upper;
    static const JsonRecord<TwinKeys>& jsonFields() {
      static const JsonRecord<TwinKeys> record{
          "twins", {field<&TwinKeys::Lower>("name"), field<&TwinKeys::Upper>("NAME")}};
      return record;
    }
  };
  const std::vector<std::pair<std::string, std::string>> twinCases = {
      {R"({"NAME":"u"})", "|u"},  // exact match beats the earlier folded one
      {R"({"Name":"f"})", "f|"},  // folded: the first declared field wins
      {R"({"nAmE":"f","name":"e"})", "e|"},
  };
  for (const auto& [input, expected] : twinCases) {
    TwinKeys value;
    ASSERT_FALSE(jsonUnmarshal(input, value)) << input;
    EXPECT_EQ(value.Lower + "|" + value.Upper, expected) << input;
  }
  const std::string tail = "|0|0|0|1|/0|old||old=/0|";
  expectCases({
      {R"({"TEXT":"b","Signed":3})", "", "b|3|0|0|1|/0|old||old=/0|"},
      {R"({"KIND_S":"upper"})", "", "keep" + tail + "upper"},
      {"{\"\\u212aind_s\":\"kelvin\"}", "", "keep" + tail + "kelvin"},
      {"{\"kind_\\u017f\":\"long s\"}", "", "keep" + tail + "long s"},
      {"{\"kind\\u005fs\":\"escaped\"}", "", "keep" + tail + "escaped"},
      {"{\"\\u212aind_\\u017f\":\"both\"}", "", "keep" + tail + "both"},
      // Other look-alikes do not fold.
      {"{\"kind-s\":\"x\",\"kinds\":\"y\",\"kind_s \":\"z\",\"te\xffxt\":\"w\"}", "", kUntouched},
      {"{\"t\\u0130xt\":\"x\"}", "", kUntouched},
  });
}

// Go decodes a repeated list, object or map on top of the earlier one, so a listing's second
// "orders" inherited the first one's fields; here the later value replaces the earlier whole.
// Each case is read as written (plain text, which the fast reader takes) and once more with a
// number added, which only the full parser reads.
TEST(JsonUnmarshal, ARepeatedKeyTakesItsLaterValueWhole) {
  const std::vector<Case> cases = {
      {R"({"text":"a","text":"b"})", "", "b|0|0|0|1|/0|old||old=/0|"},
      {R"({"list":["a","b"],"list":["c"]})", "", "keep|0|0|0|1|/0|c||old=/0|"},
      {R"({"items":[{"name":"a"},{"name":"b"}],"items":[{}]})", "",
       "keep|0|0|0|1|/0|old|/0|old=/0|"},
      {R"({"items":[{"name":"a"}],"ITEMS":[{}]})", "", "keep|0|0|0|1|/0|old|/0|old=/0|"},
      {R"({"inner":{"name":"a"},"inner":{}})", "", kUntouched},
      // The map is decoded afresh as a whole, the entries the target held before included.
      {R"({"table":{"k":{"name":"a"}},"table":{"j":{}}})", "", "keep|0|0|0|1|/0|old||j=/0|"},
      {R"({"table":{"k":{"name":"a"},"k":{}}})", "", "keep|0|0|0|1|/0|old||k=/0,old=/0|"},
      // A later null, or a later value of the wrong kind, leaves the earlier value.
      {R"({"items":[{"name":"a"}],"items":null})", "", "keep|0|0|0|1|/0|old|a/0|old=/0|"},
      {R"({"table":{"k":{"name":"a"},"k":null}})", "", "keep|0|0|0|1|/0|old||k=a/0,old=/0|"},
      {R"({"inner":{"name":"a"},"inner":"x"})",
       "json: cannot unmarshal string into Go struct field sample.inner of type main.inner",
       "keep|0|0|0|1|a/0|old||old=/0|"},
  };
  std::vector<Case> both = cases;
  for (Case c : cases) {
    c.input.insert(c.input.rfind('}'), R"(,"small":0)");
    both.push_back(std::move(c));
  }
  expectCases(both);
}

TEST(JsonUnmarshal, ReplacesInvalidUtf8AndDecodesEscapes) {
  const std::string tail = "|0|0|0|1|/0|old||old=/0|";
  expectCases({
      {R"({"text":"a\n\"\\\/\u00e9\ud83d\ude00"})", "", "a\n\"\\/\xC3\xA9\xF0\x9F\x98\x80" + tail},
      {"{\"text\":\"bad\xff\xfe"
       "end\"}",
       "",
       "bad\xEF\xBF\xBD\xEF\xBF\xBD"
       "end" +
           tail},
      // A cut sequence, an overlong form and an encoded surrogate: one U+FFFD per byte.
      {"{\"text\":\"\xe2\x84x\xc0\xaf\xed\xa0\x80\"}", "",
       replacementChars(2) + "x" + replacementChars(5) + tail},
      {"{\"table\":{\"\xff\":{\"name\":\"x\"}}}", "",
       "keep|0|0|0|1|/0|old||old=/0,\xEF\xBF\xBD=x/0|"},
      // Lone surrogates read as U+FFFD; a valid pair after one still joins.
      {R"({"text":"\ud800"})", "", "\xEF\xBF\xBD" + tail},
      {R"({"text":"\udc00x"})", "", "\xEF\xBF\xBDx" + tail},
      {R"({"text":"\ud800\ud800\udc00x","signed":4})", "",
       "\xEF\xBF\xBD\xF0\x90\x80\x80x|4|0|0|1|/0|old||old=/0|"},
      // Long strings with escapes arrive in pieces.
      {"{\"text\":\"" + std::string(5000, 'a') + "\\n" + std::string(5000, '\xff') + "\"}", "",
       std::string(5000, 'a') + "\n" + replacementChars(5000) + tail},
  });
}

// Plain text (no numbers, escapes or non-ASCII bytes, little nesting) is read by a fast reader
// that gives up on anything else; the full parser then reads the text again from the start.
// Whatever the first reader had bound by then must not show.
TEST(JsonUnmarshal, TextThatStopsBeingPlainLateReadsTheSameAsAnyOther) {
  const std::string items = R"("items":[{"name":"a"},{"name":"b","count":null}])";
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  expectCases({
      {"{" + items + R"(,"list":["x"],"flag":false})", "", "keep|0|0|0|0|/0|x|a/0,b/0|old=/0|"},
      {"{" + items + R"(,"signed":5})", "", "keep|5|0|0|1|/0|old|a/0,b/0|old=/0|"},
      {"{" + items + R"(,"text":"\u0041"})", "", "A|0|0|0|1|/0|old|a/0,b/0|old=/0|"},
      {"{" + items + ",\"text\":\"\xC3\xA9\"}", "", "\xC3\xA9|0|0|0|1|/0|old|a/0,b/0|old=/0|"},
      {"{" + items + R"(,"unknown":)" + deep + "}", "", "keep|0|0|0|1|/0|old|a/0,b/0|old=/0|"},
      {"{" + items + ",\"text\":\"tab\t\"}", "invalid character '\\t' in string literal",
       kUntouched},
      {"{" + items + ",}", "invalid character '}' looking for beginning of object key string",
       kUntouched},
      {"{" + items + R"(,"flag":tru})", "invalid character '}' in literal true (expecting 'e')",
       kUntouched},
      {"{" + items + "} {}", "invalid character '{' after top-level value", kUntouched},
  });
}

// Strings are scanned several bytes at a time: the byte that ends or spoils a string is found
// wherever it falls in such a step.
TEST(JsonUnmarshal, StringEndsAndSpecialBytesAtEveryOffset) {
  const std::string tail = "|0|0|0|1|/0|old||old=/0|";
  std::vector<Case> cases;
  for (std::size_t offset = 0; offset < 34; ++offset) {
    const std::string lead(offset, 'x');
    cases.push_back({"{\"text\":\"" + lead + "\"}", "", lead + tail});
    cases.push_back({"{\"text\":\"" + lead + "\\n-\"}", "", lead + "\n-" + tail});
    cases.push_back({"{\"text\":\"" + lead + "\xff-\"}", "", lead + "\xEF\xBF\xBD-" + tail});
    cases.push_back({"{\"text\":\"" + lead + "\x80-\"}", "", lead + "\xEF\xBF\xBD-" + tail});
    cases.push_back({"{\"text\":\"" + lead + "\x7f -\"}", "", lead + "\x7f -" + tail});
    cases.push_back({"{\"text\":\"" + lead + "\x01-\"}",
                     "invalid character '\\x01' in string literal", kUntouched});
    cases.push_back({"{\"text\":\"" + lead + "\x1f-\"}",
                     "invalid character '\\x1f' in string literal", kUntouched});
    cases.push_back({"{\"text\":\"" + lead, "unexpected end of JSON input", kUntouched});
  }
  expectCases(cases);
}

TEST(JsonUnmarshal, InvalidTextSetsNothingAndGivesGoSyntaxError) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {R"({"text":"cut)", "unexpected end of JSON input"},
      {R"({"text":"a","list":[1,2,)", "unexpected end of JSON input"},
      {R"({"text":"a"} x)", "invalid character 'x' after top-level value"},
      {R"({"text":"a"}})", "invalid character '}' after top-level value"},
      {R"({"text":"a",})", "invalid character '}' looking for beginning of object key string"},
      {R"({1:2})", "invalid character '1' looking for beginning of object key string"},
      {R"({"text" "a"})", "invalid character '\"' after object key"},
      {R"({"text":"a" "b"})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"'", "invalid character '\\'' looking for beginning of value"},
      {"\\", "invalid character '\\\\' looking for beginning of value"},
      {"-", "invalid character ' ' in numeric literal"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.", "invalid character ' ' after decimal point in numeric literal"},
      {"1e+", "invalid character ' ' in exponent of numeric literal"},
      {"01", "invalid character '1' after top-level value"},
      {"tru", "invalid character ' ' in literal true (expecting 'e')"},
      {"fals", "invalid character ' ' in literal false (expecting 'e')"},
      {"nax", "invalid character 'a' in literal null (expecting 'u')"},
      {"{\"text\":\"a\x01\"}", "invalid character '\\x01' in string literal"},
      {R"({"text":"\q"})", "invalid character 'q' in string escape code"},
      {R"({"text":"\u12g4"})", "invalid character 'g' in \\u hexadecimal character escape"},
      {std::string(1, '\0'), "invalid character '\\x00' looking for beginning of value"},
      {"\x7f", "invalid character '\\x7f' looking for beginning of value"},
      {"\x80", "invalid character '\\u0080' looking for beginning of value"},
      {"\xa0", "invalid character '\\u00a0' looking for beginning of value"},
      {"\xad", "invalid character '\\u00ad' looking for beginning of value"},
      {"\xe9", "invalid character '\xC3\xA9' looking for beginning of value"},
  };
  for (const auto& [input, message] : cases) {
    // Fields before the fault would be set by a streaming decode; none may be.
    const std::string& text = input;
    SampleRecord value;
    const MaybeError error = jsonUnmarshal(text, value);
    ASSERT_TRUE(error) << text;
    EXPECT_EQ(error->message, message) << text;
    EXPECT_EQ(dump(value), kUntouched) << text;
    EXPECT_EQ(jsonSyntaxError(text), message) << text;
  }
  EXPECT_EQ(jsonSyntaxError(R"({"a":[1,-2.5e+3,true,false,null,"\u00e9"]})"), std::nullopt);
}

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonUnmarshal, NestingIsLimitedToTenThousandLevels) {
  std::vector<std::string> list{"old"};
  EXPECT_EQ(jsonUnmarshal(nested(10000), list)->message,
            "json: cannot unmarshal array into Go value of type string");

  SampleRecord value;
  EXPECT_FALSE(jsonUnmarshal("{\"unknown\":" + nested(9999) + ",\"text\":\"deep\"}", value));
  EXPECT_EQ(value.Text, "deep");

  std::string deepObjects = "{\"text\":\"x\",\"unknown\":";
  for (int i = 0; i < 50000; ++i) deepObjects += "{\"a\":";
  const std::vector<std::pair<std::string, std::string>> tooDeep = {
      {nested(10001), "invalid character '[' exceeded max depth"},
      {std::string(100000, '['), "invalid character '[' exceeded max depth"},
      {"{\"unknown\":" + nested(100000) + "}", "invalid character '[' exceeded max depth"},
      {deepObjects, "invalid character '{' exceeded max depth"},
  };
  for (const auto& [text, message] : tooDeep) {
    SampleRecord untouched;
    const MaybeError error = jsonUnmarshal(text, untouched);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, message);
    EXPECT_EQ(dump(untouched), kUntouched);
  }
}

}  // namespace
}  // namespace forgeloom

namespace forgeloom {
namespace {

// A list that takes its elements from the memory of an earlier one (a spare) ends up exactly as
// a fresh decoding would leave it: nothing of the spare's elements shows, whatever the text does
// (elements that miss keys, nulls, fewer or more elements than the spare holds, a list given
// twice, a text the plain reader hands over, a wrong kind, text that is not JSON). The elements'
// text reuses the spare's memory, and the spare keeps what the text's first list did not take.
TEST(JsonUnmarshal, AListReadIntoASpareEndsAsAFreshOne) {
  const std::string items = "keep|0|0|0|1|/0|old|";
  // A text read twice (a number or an escape is not plain; text that is not JSON) may use up more.
  constexpr int kUnchecked = -1;
  const struct {
    std::string input;
    std::string error;
    std::string result;
    int left;  // elements the spare of three keeps
  } cases[] = {
      {R"({"items":[{"name":"a"},{"count":2},null,{"name":"b","count":3}]})", "",
       items + "a/0,/2,/0,b/3|old=/0|", kUnchecked},
      {R"({"items":[{"name":"a"},{},null,{"name":"b"}]})", "", items + "a/0,/0,/0,b/0|old=/0|", 0},
      {R"({"items":[{"name":"a"}]})", "", items + "a/0|old=/0|", 2},
      {R"({"items":[]})", "", items + "|old=/0|", 3},
      {R"({"items":[{},{},{},{},{}]})", "", items + "/0,/0,/0,/0,/0|old=/0|", 0},
      {R"({"list":["x"],"items":[{"name":"a"}]})", "", "keep|0|0|0|1|/0|x|a/0|old=/0|", 3},
      {R"({"items":[{"name":"a"},{"name":"c"}],"items":[{"name":"d"}]})", "", items + "d/0|old=/0|",
       1},
      {R"({"text":"no list"})", "", "no list|0|0|0|1|/0|old||old=/0|", 3},
      {"{\"items\":[{\"name\":\"\xC3\xA9\"},{\"count\":7}]}", "", items + "\xC3\xA9/0,/7|old=/0|",
       kUnchecked},
      {R"({"items":[{"name":5},{"count":6}]})",
       "json: cannot unmarshal number into Go struct field inner.items.name of type string",
       items + "/0,/6|old=/0|", kUnchecked},
      {R"({"items":[{"name":"a"},)", "unexpected end of JSON input", kUntouched, kUnchecked},
  };
  for (const auto& c : cases) {
    std::vector<InnerRecord> spare{{"s", 1}, {"t", 2}, {std::string(40, 'u'), 3}};
    const char* const lastSpareText = spare.back().Name.data();
    SampleRecord fresh;
    SampleRecord reused;
    const MaybeError freshError = jsonUnmarshal(c.input, fresh);
    const MaybeError error = jsonUnmarshal(c.input, reused, spare);
    EXPECT_EQ(error ? error->message : "", c.error) << c.input;
    EXPECT_EQ(freshError ? freshError->message : "", c.error) << c.input;
    EXPECT_EQ(dump(reused), c.result) << c.input;
    EXPECT_EQ(dump(fresh), c.result) << c.input;
    if (c.left != kUnchecked) {
      EXPECT_EQ(spare.size(), static_cast<std::size_t>(c.left)) << c.input;
    }
    if (c.input == R"({"items":[{"name":"a"}]})") {
      EXPECT_EQ(reused.Items.front().Name.data(), lastSpareText) << "the spare's memory is unused";
    }
  }
  // A list at the top of the text takes from the spare too.
  std::vector<InnerRecord> spare{{"s", 1}, {"t", 2}};
  std::vector<InnerRecord> list;
  EXPECT_FALSE(jsonUnmarshal(R"([null,{"name":"n"},{}])", list, spare));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(dumpInner(list[0]) + "," + dumpInner(list[1]) + "," + dumpInner(list[2]), "/0,n/0,/0");
  EXPECT_TRUE(spare.empty());
}

// The first value of a text ends where a stream decoder stops reading: after a closing bracket
// or quote, before the byte that ends a number or a literal; what follows is never looked at.
TEST(FirstJsonValue, EndsWhereAStreamDecoderStopsReading) {
  const struct {
    std::string text;
    std::size_t end;
    std::optional<std::string> error;
  } cases[] = {
      {R"({"a":[1,{"b":"}"}]} {"c":1})", 19, std::nullopt},
      {R"( ["x"]x)", 6, std::nullopt},
      {R"("a\"b"tail)", 6, std::nullopt},
      {"12 34", 2, std::nullopt},
      {"-1.5e3,", 6, std::nullopt},
      {"true false", 4, std::nullopt},
      {"null", 4, std::nullopt},
      {"7", 1, std::nullopt},
      {"", 0, "unexpected end of JSON input"},
      {"  \n", 0, "unexpected end of JSON input"},
      {R"({"a":)", 0, "unexpected end of JSON input"},
      {"[1,]", 0, "invalid character ']' looking for beginning of value"},
      {"x{}", 0, "invalid character 'x' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    const JsonValueSpan span = firstJsonValue(c.text);
    EXPECT_EQ(span.error, c.error) << c.text;
    EXPECT_EQ(span.end, c.end) << c.text;
  }
}

}  // namespace
}  // namespace forgeloom
