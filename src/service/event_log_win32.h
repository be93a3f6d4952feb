#pragma once
// The service's start, stop and fatal error in the Windows event log (Application, source
// "forgeloom"), whose texts come from the message table built into forgeloom.exe.

#include <string>
#include <string_view>

namespace forgeloom {

inline constexpr std::wstring_view kEventSource = L"forgeloom";

enum class ServiceEvent { started, stopped, failed };

// Reports the event with its two inserts (the service name, then the detail). Failures are
// ignored: the event log is a second record beside the log file.
void reportServiceEvent(ServiceEvent event, std::string_view serviceName, std::string_view detail);

// Registers the source under HKLM so the Event Viewer finds the texts in `exePath`; an error
// text when that failed, empty otherwise.
std::string registerEventSource(const std::wstring& exePath);
void unregisterEventSource();

}  // namespace forgeloom
