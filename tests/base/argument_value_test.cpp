#include "base/argument_value.h"

#include <gtest/gtest.h>

#include <string>

namespace forgeloom {
namespace {

// A setting keeps the text it was given with, and the verdict of the one check it had as it
// entered: the step that would pass a refused one gets its error, named by its kind.
TEST(Checked, ASettingKeepsItsTextAndTheVerdictOfItsCheck) {
  const Checked<Stake> stake = "5nulox";
  ASSERT_NE(stake.value(), nullptr);
  EXPECT_EQ(stake.value()->word(), "5nulox");
  EXPECT_EQ(stake.fault(), nullptr);
  EXPECT_FALSE(stake.refusal());

  const Checked<Stake> flag = "--home=/etc";
  EXPECT_EQ(flag.value(), nullptr);
  EXPECT_EQ(flag.text(), "--home=/etc");
  ASSERT_NE(flag.fault(), nullptr);
  EXPECT_EQ(*flag.fault(), "begins with \"-\" and would be read as a flag by the chain program");
  ASSERT_TRUE(flag.refusal());
  EXPECT_EQ(flag.refusal()->message,
            "stake \"--home=/etc\" begins with \"-\" and would be read as a flag by the chain "
            "program; not passed on");

  const Checked<KeyName> key = "w\x1b[2J";
  ASSERT_TRUE(key.refusal());
  EXPECT_EQ(key.refusal()->message,
            "worker key name \"w\\x1b[2J\" holds a control character; not passed on");
  EXPECT_EQ(Checked<ChainId>(std::string("I\0x", 3)).refusal()->message,
            "chain id \"I\\x00x\" holds a NUL character, which would cut the argument short; not "
            "passed on");

  const Checked<Home> empty;  // passed on as an empty word
  ASSERT_NE(empty.value(), nullptr);
  EXPECT_EQ(empty.value()->word(), "");
}

}  // namespace
}  // namespace forgeloom
