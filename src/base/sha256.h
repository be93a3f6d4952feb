#pragma once

#include <string>
#include <string_view>

namespace forgeloom {

// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string sha256HexBytes(std::string_view bytes);

}  // namespace forgeloom
