#pragma once
// The HTTP server of the dashboard and of the metrics: one I/O thread, a task per connection.

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "http/listen_address.h"
#include "http/router.h"

namespace forgeloom {

// How long each phase of a connection may take. A client that stalls in any phase loses its
// connection, so stalled clients cannot pile up and hold the process's file handles.
struct HttpDeadlines {
  std::chrono::milliseconds header{5000};  // from the first byte of a request to its blank line
  std::chrono::milliseconds body{30000};   // the whole body, however it is trickled
  std::chrono::milliseconds reply{30000};  // writing one reply to a client that reads slowly
  std::chrono::milliseconds idle{120000};  // a kept-alive connection between two requests
};

// Builds the routes once the listener listens and before any connection is taken: a server that
// calls it is serving. It gets the address listened on, with the port the system chose when
// the address named none, and the host part as written (for the cross-site check).
using RouterMaker = std::function<RequestRouter(const ListenAddress& listening)>;

// Listens on addr ("host:port"; an empty host means all interfaces, IPv6 and IPv4) and serves
// the routes makeRouter gives until the listener fails. Gives the error that ended serving;
// never returns without one. No request or connection ends serving: whatever goes wrong with one
// connection ends that connection only.
//
// At start the process's soft limit on open files is raised to its hard limit, and the server
// holds at most that limit less a reserve of connections at once; further clients wait to be
// accepted, so the work loop's chain runs and the state files always get file handles.
Error serveHTTP(const RouterMaker& makeRouter, const std::string& addr,
                const HttpDeadlines& deadlines = {});

}  // namespace forgeloom
