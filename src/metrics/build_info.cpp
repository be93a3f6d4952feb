#include "metrics/build_info.h"

// The build passes the project's version to this file alone, so a new version rebuilds nothing
// else.
#ifndef FORGELOOM_VERSION
#error "FORGELOOM_VERSION is set by the build for this file"
#endif

namespace forgeloom {

std::string_view buildVersion() {
  return FORGELOOM_VERSION;
}

}  // namespace forgeloom
