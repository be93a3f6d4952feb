#pragma once
// The admission check's signature verification. The simulator holds no real keys: what it
// models is the one way a worker's signature fails, a transaction signed for another chain id
// than the node's (the chain id is part of the signed bytes). The node refuses it at admission
// with code 4 and names the signer's account number and the node's own chain id.

#include <cstdint>
#include <string>

#include "sim_config.h"

namespace forgeloom::sim {

// The framework's "unauthorized", codespace "sdk".
inline constexpr std::int64_t kSdkUnauthorizedCode = 4;

// A key's account number: its place in the keyring in name order, from 0. The genesis made
// every account at once, so the numbers never change.
std::int64_t accountNumber(const SimConfig& config, const std::string& keyName);

// "signature verification failed; please verify account number (N) and chain-id (ID): (unable
// to verify single signer signature): unauthorized", with the node's chain id.
std::string signatureMismatchLog(std::int64_t accountNumber, const std::string& nodeChainId);

}  // namespace forgeloom::sim
