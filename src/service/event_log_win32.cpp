/*
 * Writes service events to the Windows event log, and adds or removes the registry key through
 * which the Event Viewer finds their texts. Each report opens and closes its own source handle.
 * Registration is a separate step that changes HKEY_LOCAL_MACHINE, which normally takes
 * administrator rights.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/wide_text_win32.h"
#include "service/event_log_win32.h"
#include "service/messages.h"  // made by windmc from messages.mc

namespace forgeloom {
namespace {

const std::wstring kSourceKey =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + std::wstring(kEventSource);

}  // namespace

void reportServiceEvent(ServiceEvent event, std::string_view serviceName, std::string_view detail) {
  const HANDLE source = RegisterEventSourceW(nullptr, std::wstring(kEventSource).c_str());
  if (source == nullptr) return;
  DWORD id = MSG_SERVICE_STARTED;
  WORD type = EVENTLOG_INFORMATION_TYPE;
  if (event == ServiceEvent::stopped) id = MSG_SERVICE_STOPPED;
  if (event == ServiceEvent::failed) {
    id = MSG_SERVICE_FAILED;
    type = EVENTLOG_ERROR_TYPE;
  }
  const std::wstring name = platform::widen(serviceName);
  const std::wstring text = platform::widen(detail);
  // Bare pointers into name and text, so both strings must outlive the ReportEventW call.
  LPCWSTR inserts[] = {name.c_str(), text.c_str()};
  ReportEventW(source, type, 0, id, nullptr, 2, 0, inserts, nullptr);
  DeregisterEventSource(source);
}

std::string registerEventSource(const std::wstring& exePath) {
  HKEY key = nullptr;
  // Opens the key if it already exists, so registering again overwrites the values with the new
  // path.
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSourceKey.c_str(), 0, nullptr, 0,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return platform::systemErrorText(static_cast<DWORD>(status));
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  // The size is in bytes and includes the terminator: a path of 10 characters is stored as 22
  // bytes.
  status = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE*>(exePath.c_str()),
                          static_cast<DWORD>((exePath.size() + 1) * sizeof(wchar_t)));
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&types), sizeof(types));
  }
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? std::string()
                                 : platform::systemErrorText(static_cast<DWORD>(status));
}

void unregisterEventSource() {
  // The values go with the key; the result is ignored, so a key that is already gone is no error.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSourceKey.c_str());
}

}  // namespace forgeloom
