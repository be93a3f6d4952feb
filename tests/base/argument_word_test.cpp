#include "base/argument_word.h"

#include <gtest/gtest.h>

#include <string>

namespace forgeloom {
namespace {

using namespace std::string_literals;

TEST(ArgumentFault, WhatEachSourceRefuses) {
  const std::string dash = "begins with \"-\" and would be read as a flag by the chain program";
  const std::string nul = "holds a NUL character, which would cut the argument short";
  const std::string control = "holds a control character";
  struct Case {
    std::string value;
    std::string fromChain;     // the fault for a value the chain gave, empty when it passes
    std::string fromOperator;  // the same for a value the operator set
  };
  const Case cases[] = {
      {"", "", ""},
      {"2000nulox", "", ""},
      {"tcp://127.0.0.1:26660", "", ""},
      {"C:\\Program Files\\velmora home", "", ""},
      {"a-b", "", ""},
      {"x--home", "", ""},
      {"\u00fcnic\u00f8de \u2713", "", ""},
      {"\xff\xfe", "", ""},  // invalid UTF-8 is not a control character
      {"-", dash, dash},
      {"--home=/etc", dash, dash},
      {"-1", dash, dash},
      {" -x", "", ""},  // only the first byte makes a flag
      {"7"s + '\0' + "9", nul, nul},
      {"\0"s, nul, nul},
      {"-\0"s, dash, dash},
      {"7\t9", "", control},
      {"7\n", "", control},
      {"\x1b[2J", "", control},
      {"a\x7f", "", control},
      {"a\u0085b", "", control},  // NEL, a C1 control
      {"a\u009bb", "", control},  // CSI
      {"a\u00a0b", "", ""},       // no-break space: the first code point after C1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.value));
    EXPECT_EQ(argumentFault(c.value, ArgumentSource::fromChain).value_or(""), c.fromChain);
    EXPECT_EQ(argumentFault(c.value, ArgumentSource::fromOperator).value_or(""), c.fromOperator);
  }
}

// The value is quoted with escapes, so the message cannot carry a NUL or forge a line itself.
TEST(RefusedArgumentText, NamesTheValueAndQuotesIt) {
  EXPECT_EQ(refusedArgumentText("order id", "7\0\n9"s, "holds a NUL"),
            "order id \"7\\x00\\n9\" holds a NUL; not passed on");
}

}  // namespace
}  // namespace forgeloom
