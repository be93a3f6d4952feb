#include "platform/console.h"
#include "service/service_command.h"

namespace forgeloom {

int cmdService(const std::vector<std::string>&, const WorkerCommand&) {
  platform::writeStderr(
      "forgeloom: service is for Windows; here the Debian package's systemd units "
      "(forgeloom.service, forgeloom-serve.service) run the worker as a service\n");
  return 1;
}

}  // namespace forgeloom
