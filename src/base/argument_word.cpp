#include "base/argument_word.h"

#include "base/quote.h"
#include "base/text.h"
#include "base/utf8.h"

namespace forgeloom {
namespace {

bool holdsNul(std::string_view value) {
  return value.find('\0') != std::string_view::npos;
}

// Runs rune by rune, so C1 controls (U+0080 to U+009F, which some terminals obey) count as well;
// bytes that begin no valid UTF-8 sequence are not controls.
bool holdsControl(std::string_view value) {
  while (!value.empty()) {
    const DecodedRune decoded = decodeRune(value);
    if (isControlRune(decoded.rune)) return true;
    value.remove_prefix(decoded.width);
  }
  return false;
}

}  // namespace

std::optional<std::string> argumentFault(std::string_view value, ArgumentSource source) {
  if (!value.empty() && value.front() == '-') {
    return "begins with \"-\" and would be read as a flag by the chain program";
  }
  if (holdsNul(value)) return "holds a NUL character, which would cut the argument short";
  if (source == ArgumentSource::fromOperator && holdsControl(value)) {
    return "holds a control character";
  }
  return std::nullopt;
}

std::string refusedArgumentText(std::string_view name, std::string_view value,
                                std::string_view fault) {
  std::string text(name);
  text += ' ';
  text += quoteGo(value);
  text += ' ';
  text += fault;
  text += "; not passed on";
  return text;
}

}  // namespace forgeloom
