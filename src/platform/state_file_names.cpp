/*
 * Builds the name an unusable state file is moved to, and packs the outcome of a read, good or
 * bad, into a StateFileRead. Content that was read loses a leading UTF-8 byte order mark on the
 * way, so whoever parses it starts at the text itself.
 */
#include "platform/state_file_names.h"

#include <string>

#include "base/rfc3339.h"
#include "platform/atomic_file.h"

namespace forgeloom::platform {

std::string asideName(const std::string& path, std::chrono::system_clock::time_point now,
                      int attempt) {
  // The RFC 3339 time without its separators: a file name holds no colon on Windows.
  std::string stamp = formatRfc3339Utc(now);
  // The T and the Z stay: 2026-12-15T10:15:00Z becomes 20261215T101500Z.
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  std::string name;
  name.reserve(path.size() + 48);
  name.append(path).append(".unreadable-").append(stamp);
  if (attempt > 1) name.append("-").append(std::to_string(attempt));
  return name;
}

std::string_view withoutByteOrderMark(std::string_view bytes) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    bytes.remove_prefix(kByteOrderMark.size());
  }
  return bytes;
}

StateFileRead unreadableStateFile(std::string reason) {
  StateFileRead result;
  result.kind = StateFileRead::Kind::unreadable;
  result.reason = std::move(reason);
  return result;
}

StateFileRead stateFileContent(std::string bytes) {
  StateFileRead result;
  result.kind = StateFileRead::Kind::read;
  result.bytes = std::move(bytes);
  // Only the size of the returned view is used: 10 bytes with a mark leave 7, so 3 are erased.
  result.bytes.erase(0, result.bytes.size() - withoutByteOrderMark(result.bytes).size());
  return result;
}

}  // namespace forgeloom::platform
