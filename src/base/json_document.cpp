#include "base/json_document.h"

#include <optional>

#include "base/json_read.h"

namespace forgeloom {

std::string unusableRecordReason(std::string_view bytes) {
  const std::size_t first = bytes.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  if (std::optional<std::string> syntax = jsonSyntaxError(bytes)) return *std::move(syntax);
  if (bytes[first] != '{') return "not a JSON object";
  return {};
}

}  // namespace forgeloom
