#pragma once
// The number of files and sockets this process may hold open at once.

#include <cstddef>

namespace forgeloom::platform {

// Raises the process's soft limit on open files to its hard limit (the one an ordinary user may
// raise it to) and gives the limit in force afterwards; when the raise is refused, the limit as
// it was. Children started later inherit the raised limit.
//
// Windows has no such limit that a server could reach (sockets and files are kernel handles, of
// which a process may hold millions): there the call changes nothing and gives 16384, the figure
// a server keeps its connections below.
std::size_t raiseOpenFileLimit();

}  // namespace forgeloom::platform
