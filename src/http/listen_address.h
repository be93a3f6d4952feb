#pragma once
// A listen address as the operator writes it ("127.0.0.1:8900", "[::1]:8900", ":8900"), split
// and checked before anything listens, so a mistake is reported with the command's other
// mistakes rather than after the program has started its work.

#include <cstdint>
#include <string>

#include "base/error.h"

namespace forgeloom {

struct ListenAddress {
  std::string host;        // without brackets; empty: every interface, IPv6 and IPv4
  std::uint16_t port = 0;  // 0 (or no digits at all): any free port, chosen when listening
};

struct ParsedListenAddress {
  ListenAddress address;
  MaybeError error;  // "listen tcp <addr>: address ...", in Go's words
};

// Splits "host:port" as Go's net.SplitHostPort does (a host outside brackets holds no colon, a
// bracket only encloses the host) and reads the port as decimal digits up to 65535.
ParsedListenAddress parseListenAddress(const std::string& addr);

}  // namespace forgeloom
