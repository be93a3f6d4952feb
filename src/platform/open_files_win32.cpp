/*
 * Gives a fixed figure without querying or changing any limit.
 */
#include "platform/open_files.h"

namespace forgeloom::platform {

std::size_t raiseOpenFileLimit() {
  return 16384;
}

}  // namespace forgeloom::platform
