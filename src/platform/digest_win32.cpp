#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/digest.h"

namespace forgeloom::platform {
namespace {

// A digest that silently came out wrong would be submitted to the chain as a result; the
// system's SHA-256 provider failing is a broken installation, so the program stops instead.
[[noreturn]] void providerFailed(const char* step, NTSTATUS status) {
  std::fprintf(stderr, "forgeloom: SHA-256 provider: %s failed with status 0x%lx\n", step,
               static_cast<unsigned long>(status));
  std::abort();
}

void check(NTSTATUS status, const char* step) {
  if (status < 0) providerFailed(step, status);
}

// The algorithm provider is opened once and shared: it is thread-safe and costly to open.
BCRYPT_ALG_HANDLE sha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    check(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
          "open algorithm");
    return handle;
  }();
  return provider;
}

class HashObject {
 public:
  HashObject() {
    DWORD objectSize = 0;
    ULONG written = 0;
    check(BCryptGetProperty(sha256Provider(), BCRYPT_OBJECT_LENGTH,
                            reinterpret_cast<PUCHAR>(&objectSize), sizeof objectSize, &written, 0),
          "object length");
    object_.resize(objectSize);
    check(BCryptCreateHash(sha256Provider(), &hash_, object_.data(),
                           static_cast<ULONG>(object_.size()), nullptr, 0, 0),
          "create hash");
  }
  HashObject(const HashObject&) = delete;
  HashObject& operator=(const HashObject&) = delete;
  ~HashObject() { BCryptDestroyHash(hash_); }

  void add(std::string_view bytes) {
    // BCryptHashData takes a 32-bit length.
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    while (!bytes.empty()) {
      const std::size_t size = std::min(bytes.size(), kChunk);
      auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
      check(BCryptHashData(hash_, data, static_cast<ULONG>(size), 0), "hash data");
      bytes.remove_prefix(size);
    }
  }

  std::array<unsigned char, 32> finish() {
    std::array<unsigned char, 32> digest{};
    check(BCryptFinishHash(hash_, digest.data(), static_cast<ULONG>(digest.size()), 0),
          "finish hash");
    return digest;
  }

 private:
  std::vector<UCHAR> object_;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  HashObject hash;
  hash.add(bytes);
  return hash.finish();
}

}  // namespace forgeloom::platform
