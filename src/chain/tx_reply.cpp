/*
 * Turns the JSON the chain program prints into outcomes a caller can act on. Each decoder gives
 * nothing when the text does not decode, and admittedTxHash and decodeTxResult also require it to
 * start as an object. A result's height stays text until blockHeightOf reads it as a number, which
 * decides whether the reply counts as being in a block.
 */
#include "chain/tx_reply.h"

#include <charconv>

namespace forgeloom {

bool isSequenceMismatch(const TxCode& code) {
  return code.code == kSequenceMismatchCode &&
         (code.codespace == kFrameworkCodespace || code.codespace.empty());
}

const JsonRecord<checkTxReply>& checkTxReply::jsonFields() {
  static const JsonRecord<checkTxReply> record{"checkTxReply",
                                               {
                                                   field<&checkTxReply::Codespace>("codespace"),
                                                   field<&checkTxReply::Code>("code"),
                                                   field<&checkTxReply::RawLog>("raw_log"),
                                               }};
  return record;
}

std::optional<checkTxReply> decodeTxReply(std::string_view out) {
  checkTxReply reply;
  // jsonUnmarshal returns an error, so true means the text did not decode.
  if (jsonUnmarshal(out, reply)) return std::nullopt;
  return reply;
}

namespace {

// What a broadcast reply names: its hash, and whether it was admitted.
struct txBroadcastReply {
  std::string TxHash;
  std::int64_t Code = 0;

  static const JsonRecord<txBroadcastReply>& jsonFields() {
    static const JsonRecord<txBroadcastReply> record{
        "txBroadcastReply",
        {field<&txBroadcastReply::TxHash>("txhash"), field<&txBroadcastReply::Code>("code")}};
    return record;
  }
};

// Looks only at the first character after blanks: blank text or a list fails here, while broken
// JSON after an opening brace is left to the decoder.
bool startsAsObject(std::string_view out) {
  const std::size_t first = out.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && out[first] == '{';
}

}  // namespace

std::optional<std::string> admittedTxHash(std::string_view out) {
  if (!startsAsObject(out)) return std::nullopt;
  txBroadcastReply reply;
  if (jsonUnmarshal(out, reply) || reply.Code != 0 || reply.TxHash.empty()) return std::nullopt;
  return reply.TxHash;
}

const JsonRecord<txResultReply>& txResultReply::jsonFields() {
  static const JsonRecord<txResultReply> record{"txResultReply",
                                                {
                                                    field<&txResultReply::Height>("height"),
                                                    field<&txResultReply::TxHash>("txhash"),
                                                    field<&txResultReply::Codespace>("codespace"),
                                                    field<&txResultReply::Code>("code"),
                                                    field<&txResultReply::RawLog>("raw_log"),
                                                }};
  return record;
}

std::optional<txResultReply> decodeTxResult(std::string_view out, std::int64_t missingCode) {
  if (!startsAsObject(out)) return std::nullopt;
  txResultReply reply;
  // Set before decoding, so that it stands when the reply has no code and is overwritten when it
  // has one.
  reply.Code = missingCode;
  if (jsonUnmarshal(out, reply) || reply.Height.empty()) return std::nullopt;
  return reply;
}

std::optional<std::int64_t> blockHeightOf(const txResultReply& reply) {
  std::int64_t height = 0;
  const char* end = reply.Height.data() + reply.Height.size();
  const auto [at, ec] = std::from_chars(reply.Height.data(), end, height);
  // The whole text must be the number: "120" gives 120, while "12a", an empty text, "0", "-5" and
  // a value too large for 64 bits give nothing.
  if (ec != std::errc{} || at != end || height <= 0) return std::nullopt;
  return height;
}

}  // namespace forgeloom
