#include "platform/memory.h"

namespace forgeloom::platform {

// The Windows heap keeps freed blocks in its low-fragmentation buckets and decommits only large
// free ranges, so the pages of one pass are mostly still there for the next: nothing to tune.
void retainFreedMemory() {}

// The heap decommits large free ranges by itself.
void releaseFreeMemory() {}

}  // namespace forgeloom::platform
