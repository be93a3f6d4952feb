#include "chain/argument_check.h"

#include "base/quote.h"

namespace forgeloom {
namespace {

bool holdsNul(std::string_view value) {
  return value.find('\0') != std::string_view::npos;
}

// C0 controls, DEL, and the C1 controls U+0080..U+009F as UTF-8 (C2 80..C2 9F), which some
// terminals obey as well. Other bytes, invalid UTF-8 included, are not controls.
bool holdsControl(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    if (byte == 0xc2 && i + 1 < value.size()) {
      const auto next = static_cast<unsigned char>(value[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> argumentFault(std::string_view value, argumentSource source) {
  if (!value.empty() && value.front() == '-') {
    return "begins with \"-\" and would be read as a flag by the chain program";
  }
  if (holdsNul(value)) return "holds a NUL character, which would cut the argument short";
  if (source == argumentSource::fromOperator && holdsControl(value)) {
    return "holds a control character";
  }
  return std::nullopt;
}

MaybeError checkArgument(std::string_view name, std::string_view value, argumentSource source) {
  const std::optional<std::string> fault = argumentFault(value, source);
  if (!fault) return std::nullopt;
  return Error{std::string(name) + " " + quoteGo(value) + " " + *fault + "; not passed on"};
}

}  // namespace forgeloom
