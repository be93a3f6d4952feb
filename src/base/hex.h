#pragma once
// Hexadecimal digits, the one table every escape, digest and \u reader of the program uses.

#include <cstdint>
#include <string>

namespace forgeloom {

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// Appends the low `digits` hexadecimal digits of value, lower case, most significant first.
inline void appendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kLowerHexDigits[(value >> shift) & 0xF];
  }
}

// The value of one hexadecimal digit of either case, or -1 when c is none.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace forgeloom
