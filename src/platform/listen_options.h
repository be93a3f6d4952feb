#pragma once
// How a listening socket is set up on this system.

#include <cstdint>

namespace forgeloom::platform {

// Sets the options a listening socket needs, before it binds. `socket` is the native handle (a
// descriptor on POSIX, a SOCKET on Windows). Gives 0, or the system's error code (errno, or the
// Winsock code on Windows) of the option that could not be set.
//
// POSIX: SO_REUSEADDR, so a restarted server can listen while connections of the previous one
// linger in TIME_WAIT. Linux itself refuses another socket that would bind a more specific
// address (127.0.0.1) on the port of a live wildcard listener.
//
// Windows: SO_EXCLUSIVEADDRUSE. Windows allows a restart over TIME_WAIT without any option, but
// lets another process of the same user bind 127.0.0.1 on the port where this server holds the
// wildcard address, and that process then gets the browser's connections, unless the listener
// claims its port exclusively. SO_REUSEADDR is never set there: it would let a second socket
// bind over a live listener, so a second server on a taken port would neither fail nor get the
// connections.
int prepareListener(std::uintptr_t socket);

}  // namespace forgeloom::platform
