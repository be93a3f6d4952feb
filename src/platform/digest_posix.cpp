// The one-shot SHA256() of OpenSSL 3 goes through the EVP layer, which drags the provider
// machinery (about 2.9 MB of code, a configuration-file read at first use) into a program that
// only ever needs the digest itself. The low-level functions are the same implementation
// without that layer; they are marked deprecated in OpenSSL 3 but stay supported.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "platform/digest.h"

namespace forgeloom::platform {

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, bytes.data(), bytes.size());
  SHA256_Final(digest.data(), &context);
  return digest;
}

}  // namespace forgeloom::platform
