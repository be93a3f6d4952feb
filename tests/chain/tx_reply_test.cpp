/*
 * Pins down, with raw reply texts and pairs of codespace and code, when a reply decodes into a
 * record and which rejections count as a sequence mismatch.
 */
#include "chain/tx_reply.h"

#include <gtest/gtest.h>

namespace forgeloom {
namespace {

TEST(DecodeTxReply, GivesTheRecordOnlyForACleanDecode) {
  struct Case {
    const char* name;
    const char* out;
    bool decoded;
    const char* codespace;
    std::int64_t code;
    const char* rawLog;
  };
  // The text must be one whole JSON object: words after the closing brace spoil it even though the
  // code before them is readable. The code is read at the top level, so the 7 nested under logs is
  // passed over and the missing code gives 0, as null does. A code given as text or with a
  // fraction refuses the whole reply.
  const Case cases[] = {
      {"rejection", R"({"code":5,"raw_log":"full","txhash":"AB"})", true, "", 5, "full"},
      {"rejection in a codespace", R"({"codespace":"sdk","code":32,"raw_log":"seq"})", true, "sdk",
       32, "seq"},
      {"key in capitals", R"({"CODE":32,"Raw_Log":"seq"})", true, "", 32, "seq"},
      {"acceptance", R"({"code":0,"raw_log":""})", true, "", 0, ""},
      {"missing code", R"({"txhash":"AB","logs":[{"code":7}]})", true, "", 0, ""},
      {"null code", R"({"code":null,"raw_log":"x"})", true, "", 0, "x"},
      {"code as text", R"({"code":"5","raw_log":"full"})", false, "", 0, ""},
      {"code with fraction", R"({"code":5.5})", false, "", 0, ""},
      {"plain text", "Error: account sequence mismatch", false, "", 0, ""},
      {"list", R"([{"code":5}])", false, "", 0, ""},
      {"empty", "", false, "", 0, ""},
      {"cut off", R"({"code":5,"raw_log":"fu)", false, "", 0, ""},
      {"trailing text", "{\"code\":5}\ngas estimate: 1000", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    const std::optional<checkTxReply> reply = decodeTxReply(c.out);
    // A mismatch ends the test here, so the reads below happen just where a reply is both expected
    // and present.
    ASSERT_EQ(reply.has_value(), c.decoded) << c.name;
    if (!reply) continue;
    EXPECT_EQ(reply->txCode(), (TxCode{c.codespace, c.code})) << c.name;
    EXPECT_EQ(reply->RawLog, c.rawLog) << c.name;
  }
}

// Code 32 is the framework's sequence mismatch only in the framework's codespace; a reply that
// names no codespace can only be the admission check's, which is the framework's.
TEST(SequenceMismatch, IsTheFrameworksCode32Only) {
  EXPECT_TRUE(isSequenceMismatch({"sdk", 32}));
  EXPECT_TRUE(isSequenceMismatch({"", 32}));
  EXPECT_FALSE(isSequenceMismatch({"work", 32}));
  EXPECT_FALSE(isSequenceMismatch({"SDK", 32}));
  EXPECT_FALSE(isSequenceMismatch({"sdk", 11}));
  EXPECT_FALSE(isSequenceMismatch({"sdk", 0}));
}

}  // namespace
}  // namespace forgeloom
