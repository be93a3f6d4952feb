/*
 * Reads back the process id that writeHolder put into a lock file.
 */
#include "platform/folder_lock.h"

namespace forgeloom::platform {

unsigned long holderPidOf(std::string_view text) {
  unsigned long pid = 0;
  // Stops at the first non-digit: "123\n45" gives 123.
  for (std::size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    pid = pid * 10 + static_cast<unsigned long>(text[i] - '0');
    if (pid > 0xffffffffUL) return 0;
  }
  return pid;
}

}  // namespace forgeloom::platform
