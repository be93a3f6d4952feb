// What install hands the service manager, checked as the structures themselves: Wine refuses
// most of these levels (it keeps only the description and the pre-shutdown time), so this is
// where the delayed start, the restarts and the service SID are checked at all.
#include "service/service_config_win32.h"

#include <gtest/gtest.h>

#include <map>

#include "service/service_folder_win32.h"

namespace forgeloom {
namespace {

TEST(ServiceConfig, AsksForADelayedStartRestartsAfterFailureAndAMinuteBeforeShutdown) {
  ServiceConfig2 config;
  std::map<DWORD, void*> byLevel;
  for (const ServiceConfigPart& part : config.parts()) byLevel[part.level] = part.info;
  ASSERT_EQ(byLevel.size(), 6u);

  const auto* delayed = static_cast<SERVICE_DELAYED_AUTO_START_INFO*>(
      byLevel[SERVICE_CONFIG_DELAYED_AUTO_START_INFO]);
  EXPECT_TRUE(delayed->fDelayedAutostart);

  const auto* failure =
      static_cast<SERVICE_FAILURE_ACTIONSW*>(byLevel[SERVICE_CONFIG_FAILURE_ACTIONS]);
  EXPECT_EQ(failure->dwResetPeriod, 86400u);  // the failure count starts again after a day
  ASSERT_EQ(failure->cActions, 3u);
  const DWORD delays[] = {10'000, 60'000, 300'000};
  for (DWORD i = 0; i < 3; ++i) {
    EXPECT_EQ(failure->lpsaActions[i].Type, SC_ACTION_RESTART);
    EXPECT_EQ(failure->lpsaActions[i].Delay, delays[i]);
  }
  // No reboot message or command: those are for the reboot and run-command actions.
  EXPECT_EQ(failure->lpRebootMsg, nullptr);
  EXPECT_EQ(failure->lpCommand, nullptr);

  const auto* flag =
      static_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(byLevel[SERVICE_CONFIG_FAILURE_ACTIONS_FLAG]);
  EXPECT_TRUE(flag->fFailureActionsOnNonCrashFailures);
  const auto* preshutdown =
      static_cast<SERVICE_PRESHUTDOWN_INFO*>(byLevel[SERVICE_CONFIG_PRESHUTDOWN_INFO]);
  EXPECT_EQ(preshutdown->dwPreshutdownTimeout, 60'000u);
  const auto* sid = static_cast<SERVICE_SID_INFO*>(byLevel[SERVICE_CONFIG_SERVICE_SID_INFO]);
  EXPECT_EQ(sid->dwServiceSidType, static_cast<DWORD>(SERVICE_SID_TYPE_UNRESTRICTED));
  const auto* description = static_cast<SERVICE_DESCRIPTIONW*>(byLevel[SERVICE_CONFIG_DESCRIPTION]);
  EXPECT_NE(std::wstring(description->lpDescription).find(L"forgeloom.log"), std::wstring::npos);
}

TEST(ServiceConfig, TheServiceSidIsMadeAsWindowsMakesIt) {
  // The installer service's SID, the same on every Windows; the name's case does not count.
  EXPECT_EQ(serviceSid("TrustedInstaller"),
            "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
  EXPECT_EQ(serviceSid("trustedinstaller"), serviceSid("TRUSTEDINSTALLER"));
}

}  // namespace
}  // namespace forgeloom
