#pragma once
// `forgeloom service run`: the entry the service manager starts. The main thread hands over to
// the service control dispatcher at once; the service's thread works in the service's folder,
// with every console line in its log, and runs the worker command until it ends.

#include "service/service_command.h"
#include "service/service_options.h"

namespace forgeloom {

// Gives the exit status: the worker's when the service ran, 1 when the program was not started
// by the service manager.
int runServiceHost(ServiceOptions options, WorkerCommand worker);

}  // namespace forgeloom
