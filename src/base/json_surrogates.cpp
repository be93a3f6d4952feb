/*
 * Walks JSON text once, tracking whether it is inside a string, and rewrites surrogate escapes
 * there that have no partner; the input is copied only at the first rewrite.
 */
#include "base/json_surrogates.h"

#include "base/hex.h"

namespace forgeloom::json_detail {

std::string replaceLoneSurrogates(std::string_view data) {
  auto hexValue = [&](std::size_t at) -> int {
    if (at + 6 > data.size() || data[at] != '\\' || data[at + 1] != 'u') return -1;
    int value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
      const int digit = hexDigitValue(data[i]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  };
  std::string out;
  bool inString = false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (!inString) {
      inString = data[i] == '"';
      continue;
    }
    if (data[i] == '"') {
      inString = false;
    } else if (data[i] == '\\') {
      const int unit = hexValue(i);
      if (unit < 0xd800 || unit > 0xdfff) {
        i += unit < 0 ? 1 : 5;
        continue;
      }
      const int next = hexValue(i + 6);
      if (unit <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
        i += 11;
        continue;
      }
      if (out.empty()) out.assign(data);
      out.replace(i, 6, "\\ufffd");
      i += 5;
    }
  }
  return out;
}

}  // namespace forgeloom::json_detail
