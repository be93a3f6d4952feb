#include <openssl/sha.h>

#include "platform/digest.h"

namespace forgeloom::platform {

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

}  // namespace forgeloom::platform
