#include "http/request.h"

#include <cctype>

namespace forgeloom {
namespace {

// "http", "https", ...: a letter, then letters, digits, "+", "-" or ".".
bool isScheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  for (const char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

}  // namespace

// A server must take a target in absolute form ("http://host:port/api/status") as well as the
// usual "/api/status"; both route by their path.
std::string_view pathOf(std::string_view target) {
  if (const std::size_t scheme = target.find("://");
      scheme != std::string_view::npos && isScheme(target.substr(0, scheme))) {
    const std::size_t path = target.find_first_of("/?", scheme + 3);
    target = path == std::string_view::npos ? std::string_view{} : target.substr(path);
  }
  return target.substr(0, target.find('?'));
}

}  // namespace forgeloom
