// The portable texts of the child-process layer, shared by the POSIX and Windows runners.

#include "platform/process.h"

#include "base/duration.h"
#include "base/quote.h"

#include <cstdio>

namespace forgeloom::platform {

std::string exitStatusText(std::uint32_t status) {
  // Both forms need at most 22 characters and the terminator: "exit status 4294967295" and "exit
  // status 0xffffffff".
  char text[40];
  // Windows reports crashes as NTSTATUS values (0xc0000005); decimal would hide them.
  if (status >= 65536) {
    std::snprintf(text, sizeof text, "exit status 0x%x", static_cast<unsigned>(status));
  } else {
    std::snprintf(text, sizeof text, "exit status %u", static_cast<unsigned>(status));
  }
  return text;
}

ProcessOutcome exitedWith(std::uint32_t status) {
  return {ProcessOutcome::Kind::exited, status, exitStatusText(status)};
}

std::string outputTooLargeText() {
  // The shift turns bytes into whole MiB, 268435456 into 256; a cap between two whole MiB would be
  // shown rounded down.
  return "output larger than " + std::to_string(kMaxOutputBytes >> 20) + " MiB";
}

std::string durationText(std::chrono::milliseconds duration) {
  return formatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(duration));
}

MaybeError argumentsCutShort(std::string_view program, const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].find('\0') == std::string::npos) continue;
    // Positions count from 1, so args[0] is named argument 1, the index it has in argv after the
    // program name.
    return makeError(std::string(program) + ": argument " + std::to_string(i + 1) + " " +
                     quoteGo(args[i]) +
                     " holds a NUL character and would be cut short; not started");
  }
  return std::nullopt;
}

ExecutableLookup programToStart(std::string_view name, const std::vector<std::string>& args) {
  // The arguments are checked before the program is looked up, so a NUL is reported even when the
  // program does not exist either.
  if (MaybeError cut = argumentsCutShort(name, args)) return {"", std::move(cut)};
  return findExecutable(name);
}

std::string quotedName(std::string_view name) {
  return quoteGo(name);
}

}  // namespace forgeloom::platform
