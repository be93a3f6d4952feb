/*
 * Fills the structures that ChangeServiceConfig2 takes and lists them as level, pointer and label,
 * so that the installer can apply them in one loop. The structures point at each other and at the
 * text held in the same object, which therefore can't be copied and must outlive the list.
 */
#include "service/service_config_win32.h"

namespace forgeloom {
namespace {

constexpr DWORD kPreshutdownMilliseconds = 60'000;
constexpr DWORD kFailureCountResetSeconds = 24 * 60 * 60;

}  // namespace

ServiceConfig2::ServiceConfig2()
    : descriptionText_(
          L"Works velmora zero-knowledge-proof orders with forgeloom and records their energy. "
          L"Log: %ProgramData%\\forgeloom\\logs\\forgeloom.log") {
  description_.lpDescription = descriptionText_.data();
  delayed_.fDelayedAutostart = TRUE;
  // Delays in milliseconds: 10 seconds after the first failure, one minute after the second, five
  // minutes after the third. The service manager repeats the last action for further failures,
  // until a day without one resets the count.
  actions_ = {
      {{SC_ACTION_RESTART, 10'000}, {SC_ACTION_RESTART, 60'000}, {SC_ACTION_RESTART, 300'000}}};
  failure_.dwResetPeriod = kFailureCountResetSeconds;
  failure_.cActions = static_cast<DWORD>(actions_.size());
  failure_.lpsaActions = actions_.data();
  // Restarts also after the worker ended on its own with a non-zero status, not only a crash.
  onNonZeroExit_.fFailureActionsOnNonCrashFailures = TRUE;
  preshutdown_.dwPreshutdownTimeout = kPreshutdownMilliseconds;
  sid_.dwServiceSidType = SERVICE_SID_TYPE_UNRESTRICTED;
}

// The pointer is untyped, so nothing but this table ties a level to its structure; a mismatched
// pair would still compile.
std::vector<ServiceConfigPart> ServiceConfig2::parts() {
  return {
      {SERVICE_CONFIG_DESCRIPTION, &description_, "description"},
      {SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown_, "time to stop before a shutdown"},
      {SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed_, "delayed start"},
      {SERVICE_CONFIG_FAILURE_ACTIONS, &failure_, "restart on failure"},
      {SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onNonZeroExit_, "restart on a non-zero exit"},
      {SERVICE_CONFIG_SERVICE_SID_INFO, &sid_, "service SID"},
  };
}

}  // namespace forgeloom
