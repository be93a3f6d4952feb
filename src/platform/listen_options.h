#pragma once
// How a listening socket is set up on this system.

namespace forgeloom::platform {

// Whether a listener sets SO_REUSEADDR. On POSIX it lets a restarted server listen while
// connections of the previous one linger in TIME_WAIT. Windows allows that without the option,
// and there the option means something else: a second socket may bind over a live listener, so a
// second server on a taken port would neither fail nor get the connections.
#ifdef _WIN32
inline constexpr bool kListenerReusesAddress = false;
#else
inline constexpr bool kListenerReusesAddress = true;
#endif

}  // namespace forgeloom::platform
