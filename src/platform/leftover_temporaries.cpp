#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/atomic_file.h"

namespace forgeloom::platform {
namespace {

namespace fs = std::filesystem;
// Names are compared as the system spells them (UTF-16 on Windows), never converted: a name that
// is not valid text (an unpaired surrogate, which NTFS allows) cannot be converted at all.
using NativeChar = fs::path::value_type;
using NativeView = std::basic_string_view<NativeChar>;

// The process id in a temporary's name "<file>.tmp.<pid>.<n>", or 0 when the name is not one.
unsigned long writerOf(NativeView name, NativeView prefix) {
  if (name.substr(0, prefix.size()) != prefix) return 0;
  name.remove_prefix(prefix.size());
  const std::size_t dot = name.find(NativeChar('.'));
  if (dot == NativeView::npos || dot == 0 || dot + 1 == name.size()) return 0;
  std::string digits;  // the id and the counter, which must be ASCII digits only
  for (const NativeChar c : name) {
    if (c != NativeChar('.') && (c < NativeChar('0') || c > NativeChar('9'))) return 0;
    digits.push_back(static_cast<char>(c));
  }
  if (digits.find('.', dot + 1) != std::string::npos) return 0;
  unsigned long pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + dot, pid);
  return error == std::errc() && end == digits.data() + dot ? pid : 0;
}

}  // namespace

void removeLeftoverTemporaries(const std::string& path) {
  const fs::path target(finalTarget(path));  // a replace writes its temporary beside the target
  fs::path::string_type prefix = target.filename().native();
  for (const char c : std::string_view(".tmp.")) prefix.push_back(NativeChar(c));
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const unsigned long pid = writerOf(it->path().filename().native(), prefix);
    if (pid == 0 || processRunning(pid)) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
}

}  // namespace forgeloom::platform
