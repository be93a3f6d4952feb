#pragma once
// Putting the service in the service manager and taking it out again.

#include <string_view>

#include "base/error.h"
#include "service/service_options.h"

namespace forgeloom {

// Creates the service, or updates the one of that name: this forgeloom.exe with "service run"
// and the options' words, started automatically (delayed) as NT SERVICE\<name>, restarted after
// a failure, with a minute to stop before a shutdown; then makes its working folder and
// registers the event source. Lines on progress go to standard output.
MaybeError installService(const ServiceOptions& options);

// Stops the service, waits until it has stopped and deletes it; its working folder stays.
MaybeError uninstallService(std::string_view name);

}  // namespace forgeloom
