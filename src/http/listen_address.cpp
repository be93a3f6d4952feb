/*
 * Splits a listen address and checks its port without opening a socket. parseListenAddress passes
 * the text to splitAddress, then the port part to parsePort, and the first fault found becomes the
 * error. On an error the address keeps its defaults, so callers must test error before using it.
 */
#include "http/listen_address.h"

#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace forgeloom {
namespace {

struct SplitAddress {
  std::string host;
  std::string port;
  std::string fault;  // why the address cannot be split; empty when it can
};

SplitAddress splitAddress(const std::string& addr) {
  const auto fault = [](std::string reason) { return SplitAddress{{}, {}, std::move(reason)}; };
  // The last colon is the port's, since a bracketed IPv6 host holds colons of its own.
  const std::size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return fault("missing port in address");
  SplitAddress parts;
  std::size_t hostEnd = colon;  // no '[' may follow the host's start, no ']' its end
  std::size_t afterOpen = 0;
  if (!addr.empty() && addr.front() == '[') {
    const std::size_t close = addr.find(']');
    if (close == std::string::npos) return fault("missing ']' in address");
    if (close + 1 == addr.size()) return fault("missing port in address");
    // For "[::1]:8900" close is 4 and colon 5, giving host "::1"; in "[::1]:80:90" the last colon
    // is at 8, so the address is refused.
    if (close + 1 != colon) {
      return fault(addr[close + 1] == ':' ? "too many colons in address"
                                          : "missing port in address");
    }
    parts.host = addr.substr(1, close - 1);
    afterOpen = 1;
    hostEnd = close + 1;
  } else {
    parts.host = addr.substr(0, colon);
    // "::1:8900" splits at its last colon and leaves "::1", a host that needs brackets.
    if (parts.host.find(':') != std::string::npos) return fault("too many colons in address");
  }
  if (addr.find('[', afterOpen) != std::string::npos) return fault("unexpected '[' in address");
  if (addr.find(']', hostEnd) != std::string::npos) return fault("unexpected ']' in address");
  parts.port = addr.substr(colon + 1);
  return parts;
}

// Decimal digits only, at most 65535; empty means any free port.
std::optional<std::uint16_t> parsePort(std::string_view text) {
  unsigned long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Tested after each digit, so a long run of digits is refused before value can overflow: 65535
    // passes, 65536 stops here.
    if (value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

ParsedListenAddress parseListenAddress(const std::string& addr) {
  ParsedListenAddress parsed;
  SplitAddress parts = splitAddress(addr);
  if (!parts.fault.empty()) {
    parsed.error = Error{"listen tcp " + addr + ": address " + addr + ": " + parts.fault};
    return parsed;
  }
  const std::optional<std::uint16_t> port = parsePort(parts.port);
  if (!port) {
    parsed.error = Error{"listen tcp " + addr + ": address " + parts.port + ": invalid port"};
    return parsed;
  }
  parsed.address = ListenAddress{std::move(parts.host), *port};
  return parsed;
}

}  // namespace forgeloom
