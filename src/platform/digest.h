#pragma once
// SHA-256 from the platform's crypto library (OpenSSL libcrypto on POSIX, BCrypt on Windows).

#include <array>
#include <string_view>

namespace forgeloom::platform {

std::array<unsigned char, 32> sha256(std::string_view bytes);

}  // namespace forgeloom::platform
