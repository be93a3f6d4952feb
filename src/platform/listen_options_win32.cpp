/*
 * Sets one BOOL option on the caller's socket; Winsock reports a failure through WSAGetLastError,
 * not errno.
 */
#include <winsock2.h>

#include "platform/listen_options.h"

namespace forgeloom::platform {

int prepareListener(std::uintptr_t socket) {
  const BOOL yes = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&yes), sizeof yes) != 0) {
    return ::WSAGetLastError();
  }
  return 0;
}

}  // namespace forgeloom::platform
