// The portable texts of the child-process layer, shared by the POSIX and Windows runners.

#include "platform/process.h"

#include <cstdio>

namespace forgeloom::platform {

std::string exitStatusText(std::uint32_t status) {
  char text[40];
  // Windows reports crashes as NTSTATUS values (0xc0000005); decimal would hide them.
  if (status >= 65536) {
    std::snprintf(text, sizeof text, "exit status 0x%x", static_cast<unsigned>(status));
  } else {
    std::snprintf(text, sizeof text, "exit status %u", static_cast<unsigned>(status));
  }
  return text;
}

std::string durationText(std::chrono::milliseconds duration) {
  long long ms = duration.count();
  std::string sign;
  if (ms < 0) {
    sign = "-";
    ms = -ms;
  }
  if (ms == 0) return "0s";
  if (ms < 1000) return sign + std::to_string(ms) + "ms";

  const long long hours = ms / 3'600'000;
  const long long minutes = ms / 60'000 % 60;
  const long long seconds = ms / 1000 % 60;
  const long long fraction = ms % 1000;

  std::string text = sign;
  if (hours > 0) text += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) text += std::to_string(minutes) + "m";
  text += std::to_string(seconds);
  if (fraction != 0) {
    char digits[8];
    std::snprintf(digits, sizeof digits, ".%03lld", fraction);
    std::string decimals = digits;
    while (decimals.back() == '0') decimals.pop_back();
    text += decimals;
  }
  return text + "s";
}

std::string quotedName(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\r':
        quoted += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\x%02x", byte);
          quoted += escape;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

}  // namespace forgeloom::platform
