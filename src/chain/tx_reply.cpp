#include "chain/tx_reply.h"

namespace forgeloom {

const JsonRecord<checkTxReply>& checkTxReply::jsonFields() {
  static const JsonRecord<checkTxReply> record{"checkTxReply",
                                               {
                                                   field<&checkTxReply::Code>("code"),
                                                   field<&checkTxReply::RawLog>("raw_log"),
                                               }};
  return record;
}

std::optional<checkTxReply> decodeTxReply(std::string_view out) {
  checkTxReply reply;
  if (jsonUnmarshal(out, reply)) return std::nullopt;
  return reply;
}

}  // namespace forgeloom
