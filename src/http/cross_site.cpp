/*
 * Decides from two headers whether a request may be served. crossSiteRefusal first holds a present
 * Origin against Host, then reduces Host to its name with hostOnly and looks that name up among
 * the accepted forms. Both tests compare text; no name is resolved. A request without an Origin
 * skips the first test, but an Origin without a Host is refused.
 */
#include "http/cross_site.h"

#include <cctype>

namespace forgeloom {
namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool isIPv4(std::string_view text) {
  int parts = 0;
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
      value = value * 10 + (text[digits] - '0');
      // Stopping at the fourth digit also keeps value below 10000, so it cannot overflow.
      if (++digits > 3) return false;
    }
    if (digits == 0 || value > 255) return false;
    ++parts;
    text.remove_prefix(digits);
    if (text.empty()) return parts == 4;
    if (text.front() != '.' || parts == 4) return false;
    // After a final dot, as in "1.2.3.", the next pass finds no digits and fails.
    text.remove_prefix(1);
  }
}

// An IPv6 literal as it appears between brackets: hex groups and colons, maybe a dotted tail.
bool isIPv6(std::string_view text) {
  if (text.find(':') == std::string_view::npos) return false;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
  }
  return true;
}

bool isIPAddress(std::string_view host) {
  return isIPv4(host) || isIPv6(host);
}

}  // namespace

std::string_view hostOnly(std::string_view hostPort) {
  if (!hostPort.empty() && hostPort.front() == '[') {
    const std::size_t close = hostPort.find(']');
    return close == std::string_view::npos ? hostPort : hostPort.substr(1, close - 1);
  }
  const std::size_t colon = hostPort.rfind(':');
  // A single colon starts a port; a bare "::1" has more than one and is returned whole.
  if (colon != std::string_view::npos && hostPort.find(':') == colon) {
    return hostPort.substr(0, colon);
  }
  return hostPort;
}

std::optional<std::string> crossSiteRefusal(const HttpRequest& r, std::string_view listenHost) {
  if (r.origin) {
    const std::string_view origin = *r.origin;
    const std::size_t scheme = origin.find("://");
    // An Origin of "null" has no "://", so its authority stays empty and the request is refused.
    const std::string_view authority =
        scheme == std::string_view::npos ? std::string_view{} : origin.substr(scheme + 3);
    if (!r.host || authority.empty() || !equalsIgnoreCase(authority, *r.host)) {
      return "forbidden: cross-site request";
    }
  }
  if (r.host) {
    // A foreign name that resolves to this server gives an Origin and a Host that match, so the
    // name itself must be a known one too.
    const std::string_view host = hostOnly(*r.host);
    const bool known = isIPAddress(host) || equalsIgnoreCase(host, "localhost") ||
                       (!listenHost.empty() && equalsIgnoreCase(host, listenHost));
    if (!known) return "forbidden: unknown host";
  }
  return std::nullopt;
}

}  // namespace forgeloom
