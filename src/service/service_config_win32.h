#pragma once
// What install asks of the service manager beyond CreateService's settings, as the structures
// ChangeServiceConfig2 takes: the description, the delayed automatic start, the restarts after
// a failure (also after a non-zero exit), the time to stop before a shutdown and the service's
// own SID, which the working folder's access list names.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <array>
#include <string>
#include <vector>

namespace forgeloom {

struct ServiceConfigPart {
  DWORD level;       // SERVICE_CONFIG_...
  void* info;        // the structure for that level, owned by the ServiceConfig2
  const char* what;  // for a refusal: "cannot set the service's <what>"
};

class ServiceConfig2 {
 public:
  ServiceConfig2();
  ServiceConfig2(const ServiceConfig2&) = delete;
  ServiceConfig2& operator=(const ServiceConfig2&) = delete;

  // In the order they are set; each points into this object.
  std::vector<ServiceConfigPart> parts();

 private:
  std::wstring descriptionText_;
  SERVICE_DESCRIPTIONW description_{};
  SERVICE_DELAYED_AUTO_START_INFO delayed_{};
  std::array<SC_ACTION, 3> actions_{};
  SERVICE_FAILURE_ACTIONSW failure_{};
  SERVICE_FAILURE_ACTIONS_FLAG onNonZeroExit_{};
  SERVICE_PRESHUTDOWN_INFO preshutdown_{};
  SERVICE_SID_INFO sid_{};
};

}  // namespace forgeloom
