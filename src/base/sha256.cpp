/*
 * Hashes the bytes with the platform digest and spells its 32 bytes as hex, high half first, so
 * 0x3f becomes "3f".
 */
#include "base/sha256.h"

#include <array>

#include "platform/digest.h"

namespace forgeloom {

std::string sha256HexBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::array<unsigned char, 32> digest = platform::sha256(bytes);
  std::string hex;
  hex.reserve(64);
  for (const unsigned char byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0x0f]);
  }
  return hex;
}

}  // namespace forgeloom
