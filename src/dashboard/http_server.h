#pragma once
// The dashboard's HTTP server: one I/O thread, a task per connection.

#include <string>

#include "base/error.h"

namespace forgeloom {

class dashboard;

// Listens on addr ("host:port"; an empty host means all interfaces) and serves the dashboard's
// routes until the listener fails. Gives the error that ended serving; never returns without one.
Error serveHTTP(dashboard& d, const std::string& addr);

}  // namespace forgeloom
