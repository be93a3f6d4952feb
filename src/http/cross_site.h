#pragma once
// The refusal of requests from other sites. A page elsewhere can make a browser send requests
// to a local server (a form posted to 127.0.0.1, or a name of the attacker's that resolves to
// it); such a request carries that page's Origin, or a Host that is not one of this server's
// names. Every route of every server here passes this check first.

#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"

namespace forgeloom {

// Why a request from another site is refused, or nothing when it may pass: an Origin that is not
// the request's own host, or a Host that is neither an IP address, "localhost" nor listenHost.
std::optional<std::string> crossSiteRefusal(const HttpRequest& r, std::string_view listenHost);

// The host part of "host:port", "[v6]:port" or a bare host, without brackets.
std::string_view hostOnly(std::string_view hostPort);

}  // namespace forgeloom
