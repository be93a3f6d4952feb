#pragma once
// What one "query tx HASH" said of the transaction asked about. Only a reply that names that
// hash (hex compared without regard to case) with a block height above 0 and a code decides;
// the chain program's "not found" on its standard error says it is in no block yet; everything
// else (a failed run, a run ended at the wait's end, an unreadable reply, a reply naming another
// hash) says nothing about it, and the question is asked again.

#include <cstdint>
#include <string>
#include <string_view>

#include "chain/runner.h"
#include "chain/tx_reply.h"

namespace forgeloom {

struct TxAnswer {
  enum class Kind {
    included,  // in a block: height and reply (its code) decide
    notFound,  // no block holds it (yet)
    indexOff,  // the node keeps no transaction index: it can never tell
    noAnswer,  // nothing was said about it: `reason` says why
  };
  Kind kind = Kind::noAnswer;
  std::int64_t height = 0;
  txResultReply reply = {};
  std::string reason = {};
};

TxAnswer readTxAnswer(const RunOutput& asked, std::string_view hash);

// Whether two transaction hashes are the same: hex digits compared without regard to case.
bool sameTxHash(std::string_view a, std::string_view b);

}  // namespace forgeloom
