/*
 * Names the compiler through its predefined version macro, fixed at compile time.
 */
#include "platform/host_facts.h"

namespace forgeloom::platform {

const char* buildCompiler() {
  return __VERSION__;
}

}  // namespace forgeloom::platform
