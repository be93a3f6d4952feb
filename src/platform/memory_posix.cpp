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
  // One heap for every thread: the work loop's thread would otherwise get a heap of its own,
  // whose free top is never handed back (releaseFreeMemory can return only the main heap's).
  // The program's threads seldom allocate at the same moment.
  mallopt(M_ARENA_MAX, 1);
#endif
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace forgeloom::platform
