/*
 * Derives a signer's account number from the sorted keyring and words the refusal that quotes it.
 */
#include "signature.h"

#include <iterator>

namespace forgeloom::sim {

// With keys "alice" and "bob", "bob" gives 1; a name outside the map gives the place it would
// take.
std::int64_t accountNumber(const SimConfig& config, const std::string& keyName) {
  return static_cast<std::int64_t>(
      std::distance(config.Keys.begin(), config.Keys.lower_bound(keyName)));
}

std::string signatureMismatchLog(std::int64_t accountNumber, const std::string& nodeChainId) {
  return "signature verification failed; please verify account number (" +
         std::to_string(accountNumber) + ") and chain-id (" + nodeChainId +
         "): (unable to verify single signer signature): unauthorized";
}

}  // namespace forgeloom::sim
