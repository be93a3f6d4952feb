#pragma once
// SHA-256 from the platform's crypto library (OpenSSL libcrypto on POSIX, BCrypt on Windows).

#include <array>
#include <string>
#include <string_view>

namespace forgeloom::platform {

std::array<unsigned char, 32> sha256(std::string_view bytes);

}  // namespace forgeloom::platform

namespace forgeloom {

// SHA-256 of the bytes as 64 lower-case hexadecimal characters: the result digest and the
// measurement hash.
std::string sha256HexBytes(std::string_view bytes);

}  // namespace forgeloom
