#pragma once
// The dashboard's routes as plain functions of a request, apart from the HTTP server that
// carries them, so they can be tested and timed without a socket.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "dashboard/settings.h"
#include "http/router.h"

namespace forgeloom {

class dashboard;

// The six routes, each a closure over d. listenHost is the host part of the listen address,
// which the cross-site check accepts as a Host besides IP addresses and "localhost".
RequestRouter mux(dashboard& d, std::string listenHost);

inline constexpr std::size_t kSettingsBodyLimit = 16384;

struct DecodedSettings {
  Settings settings;  // starts zeroed, not from the settings in force
  MaybeError error;   // the decoder's message
};

// Reads one JSON value from the first kSettingsBodyLimit bytes of body, as a stream decoder
// behind a byte limit would: an empty body is "EOF", a value cut short "unexpected EOF", a value
// that runs past the limit "http: request body too large"; text after the value is not read.
DecodedSettings decodeSettingsBody(std::string_view body);

}  // namespace forgeloom
