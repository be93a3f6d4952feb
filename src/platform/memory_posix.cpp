#include "platform/memory.h"

#include <cstdlib>  // brings in the C library's feature macros, __GLIBC__ among them
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace forgeloom::platform {

void retainFreedMemory() {
#if defined(__GLIBC__)
  // Blocks up to the largest threshold glibc accepts come from the heap rather than from
  // separate mappings, and the heap is trimmed only when far more than that lies free.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}

}  // namespace forgeloom::platform
