#pragma once
// Transactions from one key in quick succession: the chain program signs with the account
// sequence of the last block, so a second transaction inside one block is rejected with code
// 32 ("account sequence mismatch"). This layer runs such a rejected transaction again once the
// next block has had time to land, a bounded number of times, before the caller sees the
// rejection. The runner underneath stays as it is: it never retries by itself.

#include <chrono>
#include <cstdint>
#include <functional>

#include "chain/runner.h"
#include "chain/tx_reply.h"

namespace forgeloom {

// Pauses for the given time; returns false when the caller is stopping, at once or mid-pause.
using InterruptibleSleep = std::function<bool(std::chrono::milliseconds)>;

struct TxRetryOptions {
  std::chrono::milliseconds pause{1000};
  int maxAttempts = 10;  // the first run included
  // No new attempt starts after this long since the first one began: about two block times.
  std::chrono::milliseconds window{15000};
  // The clock the window is measured on; replaceable so that tests need no real time.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// A runner that passes every call to inner, and runs a "tx" call rejected with the framework's
// sequence mismatch (isSequenceMismatch: "sdk" code 32) again
// with the same words after a pause, while attempts and the window allow. Every other result
// passes through at once; when the attempts run out, or sleep reports a stop, the last result
// is returned. An empty sleep pauses the calling thread.
runnerFunc newTxRetryRunner(runnerFunc inner, InterruptibleSleep sleep,
                            TxRetryOptions options = {});

}  // namespace forgeloom
