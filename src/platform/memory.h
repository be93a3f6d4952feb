#pragma once

namespace forgeloom::platform {

// Keeps memory that the program frees for its own later use instead of handing it back to the
// system at once. Every pass of a work loop reads and decodes a listing of up to tens of
// megabytes and frees it again; returned pages would be faulted in anew on the next pass, which
// cost several times the decoding itself.
void retainFreedMemory();

// Hands the free memory the program keeps back to the system, for a process that will idle a
// while (a work loop that stopped, whose passes may have read listings of tens of megabytes).
void releaseFreeMemory();

}  // namespace forgeloom::platform
