/*
 * Turns the platform's 32 digest bytes into text, two hex digits per byte.
 */
#include "platform/digest.h"

#include "base/hex.h"

namespace forgeloom {

std::string sha256HexBytes(std::string_view bytes) {
  std::string hex;
  hex.reserve(64);
  for (const unsigned char byte : platform::sha256(bytes)) appendHex(hex, byte, 2);
  return hex;
}

}  // namespace forgeloom
