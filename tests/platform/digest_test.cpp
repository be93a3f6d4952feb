/*
 * Compares sha256HexBytes with fixed digests as exact text, so the result must be 64 lowercase hex
 * digits without prefix or separator, even for empty input.
 */
#include "platform/digest.h"

#include <gtest/gtest.h>

namespace forgeloom {
namespace {

TEST(Sha256HexBytes, KnownVectors) {
  struct Case {
    const char* input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha256HexBytes(c.input), c.hex) << c.input;
}

}  // namespace
}  // namespace forgeloom
