/*
 * Lets blank text pass and leaves the verdict on anything else to jsonSyntaxError.
 */
#include "base/json_document.h"

#include <algorithm>
#include <optional>

#include "base/json_read.h"
#include "base/text.h"

namespace forgeloom {

std::string unusableRecordReason(std::string_view bytes) {
  const auto first = std::find_if_not(bytes.begin(), bytes.end(), [](char c) {
    return isJsonSpace(static_cast<unsigned char>(c));
  });
  // Must come before the syntax check, which would report text holding no value as an error.
  if (first == bytes.end()) return {};
  if (std::optional<std::string> syntax = jsonSyntaxError(bytes)) return *std::move(syntax);
  return {};
}

}  // namespace forgeloom
