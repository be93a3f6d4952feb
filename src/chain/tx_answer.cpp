#include "chain/tx_answer.h"

#include <algorithm>
#include <limits>

namespace forgeloom {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool containsIgnoringCase(std::string_view text, std::string_view needle) {
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                     [](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// The first line of a text, for a reason in a line of the worker's own.
std::string firstLine(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  text = text.substr(0, text.find_first_of("\r\n"));
  constexpr std::size_t kShown = 200;
  return std::string(text.substr(0, kShown));
}

// What the chain program said on its standard error: its "Error:" line (it may print its usage
// before it), else the first line.
std::string errorLine(std::string_view said) {
  for (std::size_t at = 0; at < said.size();) {
    const std::size_t end = std::min(said.find('\n', at), said.size());
    if (said.substr(at, end - at).starts_with("Error:")) return firstLine(said.substr(at));
    at = end + 1;
  }
  return firstLine(said);
}

TxAnswer noAnswer(std::string reason) {
  TxAnswer answer;
  answer.reason = std::move(reason);
  return answer;
}

TxAnswer fromFailedRun(const RunOutput& asked, std::string_view hash) {
  const std::string notFound = "tx (" + std::string(hash) + ") not found";
  if (containsIgnoringCase(asked.errorOutput, notFound)) return {TxAnswer::Kind::notFound};
  if (asked.errorOutput.find("transaction indexing is disabled") != std::string::npos) {
    return {TxAnswer::Kind::indexOff};
  }
  std::string reason = asked.error->message;
  if (const std::string said = errorLine(asked.errorOutput); !said.empty()) reason += ": " + said;
  return noAnswer(std::move(reason));
}

}  // namespace

bool sameTxHash(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

TxAnswer readTxAnswer(const RunOutput& asked, std::string_view hash) {
  if (asked.error) return fromFailedRun(asked, hash);
  constexpr std::int64_t kNoCode = std::numeric_limits<std::int64_t>::min();
  const std::optional<txResultReply> reply = decodeTxResult(asked.output, kNoCode);
  if (!reply) return noAnswer("unreadable reply: " + firstLine(asked.output));
  if (!sameTxHash(reply->TxHash, hash)) {
    return noAnswer("the reply names another transaction (" + reply->TxHash + ")");
  }
  const std::optional<std::int64_t> height = blockHeightOf(*reply);
  // A reply without a block height above 0 shows a transaction that no block holds yet.
  if (!height) return {TxAnswer::Kind::notFound};
  if (reply->Code == kNoCode) return noAnswer("the reply names no code");
  return {TxAnswer::Kind::included, *height, *reply};
}

}  // namespace forgeloom
