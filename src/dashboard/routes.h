#pragma once
// The dashboard's routes as plain functions of a request, apart from the HTTP server that
// carries them, so they can be tested and timed without a socket.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "dashboard/settings.h"

namespace forgeloom {

class dashboard;

struct HttpRequest {
  std::string_view method;
  std::string_view target;  // path and query as sent
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::string_view body;
};

struct HttpReply {
  int status = 200;
  std::string contentType;
  bool noStore = false;  // "Cache-Control: no-store"
  bool noSniff = false;  // "X-Content-Type-Options: nosniff"
  std::string allow;     // "Allow" on a 405: the methods the route takes
  std::string body;
};

using RequestRouter = std::function<void(const HttpRequest&, HttpReply&)>;

// The six routes, each a closure over d. listenHost is the host part of the listen address,
// which the cross-site check accepts as a Host besides IP addresses and "localhost".
RequestRouter mux(dashboard& d, std::string listenHost);

// A JSON reply: indented bytes with "application/json" and "no-store".
void writeJSON(HttpReply& w, std::string bytes);
// A plain-text error reply: the message and one line feed.
void writePlainError(HttpReply& w, int status, std::string_view message);
// The plain-text 405 reply, naming in "Allow" the methods the route takes.
void writeMethodNotAllowed(HttpReply& w, std::string_view message, std::string_view allowed);

// Why a request from another site is refused, or nothing when it may pass: an Origin that is not
// the request's own host, or a Host that is neither an IP address, "localhost" nor listenHost.
std::optional<std::string> crossSiteRefusal(const HttpRequest& r, std::string_view listenHost);

inline constexpr std::size_t kSettingsBodyLimit = 16384;

struct DecodedSettings {
  Settings settings;  // starts zeroed, not from the settings in force
  MaybeError error;   // the decoder's message
};

// Reads one JSON value from the first kSettingsBodyLimit bytes of body, as a stream decoder
// behind a byte limit would: an empty body is "EOF", a value cut short "unexpected EOF", a value
// that runs past the limit "http: request body too large"; text after the value is not read.
DecodedSettings decodeSettingsBody(std::string_view body);

// The first setting that the loop passes to the chain program as an argument word (stake, fees,
// node, chain id) and would refuse, as the settings route names it in its 400 ("<key> <quoted
// value> <fault>"), or nothing. The route refuses such settings so that a value that cannot work
// is never saved.
std::optional<std::string> unsafeArgumentSetting(const Settings& s);

// The path of a request target, without its query; a target in absolute form
// ("http://host:port/path") gives its path.
std::string_view pathOf(std::string_view target);

// The host part of "host:port", "[v6]:port" or a bare host, without brackets.
std::string_view hostOnly(std::string_view hostPort);

}  // namespace forgeloom
