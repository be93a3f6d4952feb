/*
 * Sets one boolean option on the caller's socket and reads errno straight after a failed call.
 */
#include <sys/socket.h>

#include <cerrno>

#include "platform/listen_options.h"

namespace forgeloom::platform {

int prepareListener(std::uintptr_t socket) {
  const int yes = 1;
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
    return errno;
  }
  return 0;
}

}  // namespace forgeloom::platform
