#include "cli/usage.h"
#include "platform/console.h"
#include "service/service_command.h"

namespace forgeloom {

// The service is Windows's; here (where the Debian package's systemd units run the worker) the
// word is unknown like any other first word.
int cmdService(const std::vector<std::string>&, const WorkerCommand&) {
  constexpr int kExitUsage = 2;
  platform::writeStdout(kUsageText);
  return kExitUsage;
}

}  // namespace forgeloom
