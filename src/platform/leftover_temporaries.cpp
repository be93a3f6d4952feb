#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/atomic_file.h"

namespace forgeloom::platform {
namespace {

// The process id in a temporary's name "<file>.tmp.<pid>.<n>", or 0 when the name is not one.
unsigned long writerOf(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return 0;
  name.remove_prefix(prefix.size());
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return 0;
  const std::string_view counter = name.substr(dot + 1);
  if (counter.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  unsigned long pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dot, pid);
  return error == std::errc() && end == name.data() + dot ? pid : 0;
}

}  // namespace

void removeLeftoverTemporaries(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const std::string prefix = target.filename().string() + ".tmp.";
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const unsigned long pid = writerOf(it->path().filename().string(), prefix);
    if (pid == 0 || processRunning(pid)) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
}

}  // namespace forgeloom::platform
