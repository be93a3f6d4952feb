// Reads a service back from the service manager for tests/windows/service_test.sh: what the
// program asked of Windows (QueryServiceConfig, QueryServiceConfig2) and the service's state.
//
//   service_probe config NAME          one "key=value" line per setting
//   service_probe hold                 runs until killed (Wine ends every service once no
//                                      program outside them runs)
//   service_probe wait NAME STATE SECS waits until the state is STATE (RUNNING, STOPPED,
//                                      ABSENT) and prints the status; exit 1 after SECS
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

// Measures first, then converts. The length -1 makes the size count the terminator, so "abc"
// measures 4 and gets a string of 3, with the second call's terminator landing on the string's
// own. A null pointer gives an empty string, so an unset setting still prints as "key=".
std::string narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// The first call has no room to write and is expected to fail; it is made only for the size it
// leaves in `needed`. An empty result means the second call failed. The strings and arrays inside
// the returned structure lie in this same buffer, so a caller must keep the vector for as long as
// it reads through them.
std::vector<BYTE> config2(SC_HANDLE service, DWORD level) {
  DWORD needed = 0;
  QueryServiceConfig2W(service, level, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed == 0 ? 1 : needed);
  if (!QueryServiceConfig2W(service, level, buffer.data(), needed, &needed)) {
    // The level goes into the key, so a failed description query, level 1, prints
    // "config2_1_error=" and the error code, and the other settings still follow.
    std::printf("config2_%lu_error=%lu\n", level, GetLastError());
    return {};
  }
  return buffer;
}

// Only a failure of the basic query gives exit code 1. A failed optional query leaves its error
// line in place of its setting and the result stays 0, so a caller has to read the lines as well
// as the exit code.
int config(SC_HANDLE service) {
  DWORD needed = 0;
  QueryServiceConfigW(service, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  if (!QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()), needed,
                           &needed)) {
    std::printf("error=QueryServiceConfig %lu\n", GetLastError());
    return 1;
  }
  // The string pointers in `c` point into `buffer`, which therefore has to outlive the printing.
  const auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  std::printf("type=%lu\nstart=%lu\nimage=%s\naccount=%s\ndisplay=%s\n", c->dwServiceType,
              c->dwStartType, narrow(c->lpBinaryPathName).c_str(),
              narrow(c->lpServiceStartName).c_str(), narrow(c->lpDisplayName).c_str());
  if (auto b = config2(service, SERVICE_CONFIG_DESCRIPTION); !b.empty()) {
    std::printf("description=%s\n",
                narrow(reinterpret_cast<SERVICE_DESCRIPTIONW*>(b.data())->lpDescription).c_str());
  }
  if (auto b = config2(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO); !b.empty()) {
    std::printf("delayed=%d\n",
                reinterpret_cast<SERVICE_DELAYED_AUTO_START_INFO*>(b.data())->fDelayedAutostart);
  }
  if (auto b = config2(service, SERVICE_CONFIG_PRESHUTDOWN_INFO); !b.empty()) {
    std::printf("preshutdown_ms=%lu\n",
                reinterpret_cast<SERVICE_PRESHUTDOWN_INFO*>(b.data())->dwPreshutdownTimeout);
  }
  // Actions print as type:delay pairs joined by commas, the delay in milliseconds while the reset
  // period is in seconds. A restart after 5 s followed by no action reads "1:5000,0:0"; with no
  // actions the value is empty.
  if (auto b = config2(service, SERVICE_CONFIG_FAILURE_ACTIONS); !b.empty()) {
    const auto* f = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(b.data());
    std::printf("failure_reset_s=%lu\nfailure_actions=", f->dwResetPeriod);
    for (DWORD i = 0; i < f->cActions; ++i) {
      std::printf("%s%d:%lu", i == 0 ? "" : ",", f->lpsaActions[i].Type, f->lpsaActions[i].Delay);
    }
    std::printf("\n");
  }
  if (auto b = config2(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG); !b.empty()) {
    std::printf("failure_on_nonzero_exit=%d\n",
                reinterpret_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(b.data())
                    ->fFailureActionsOnNonCrashFailures);
  }
  return 0;
}

// Paused states and the 0 of a zeroed status come out as OTHER. The names are compared with the
// STATE argument as text, so changing one changes what the command line accepts.
const char* stateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    default:
      return "OTHER";
  }
}

// Polls every 200 ms on the steady clock, which a change of the system time does not move. `last`
// keeps the latest reading, so a timeout also prints the state the service was in.
int wait(SC_HANDLE manager, const wchar_t* name, const std::string& want, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::string last = "none";
  for (;;) {
    // Opened anew in each round and closed before the sleep: Windows removes a deleted service
    // only after its last handle closes, so a handle held across rounds would itself keep ABSENT
    // from coming.
    const SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
    if (service == nullptr) {
      last = "state=ABSENT";
      if (want == "ABSENT") break;
    } else {
      SERVICE_STATUS_PROCESS s{};
      DWORD needed = 0;
      QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&s), sizeof(s),
                           &needed);
      CloseServiceHandle(service);
      last = std::string("state=") + stateName(s.dwCurrentState) +
             " exit=" + std::to_string(s.dwWin32ExitCode) +
             " specific=" + std::to_string(s.dwServiceSpecificExitCode) +
             " pid=" + std::to_string(s.dwProcessId);
      if (want == stateName(s.dwCurrentState)) break;
    }
    // Tested after the state, so even a wait of 0 seconds looks once.
    if (std::chrono::steady_clock::now() > deadline) {
      std::printf("%s\n", last.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::printf("%s\n", last.c_str());
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Handled before the argument count check, which would turn it away for having no NAME.
  if (argc == 2 && std::wstring(argv[1]) == L"hold") {
    Sleep(INFINITE);
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: service_probe config|wait NAME [STATE SECONDS]\n");
    return 2;
  }
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return 1;
  const std::wstring command = argv[1];
  // Goes ahead of the OpenServiceW call below because the service may not exist yet, or may be
  // awaited as ABSENT.
  if (command == L"wait" && argc == 5) {
    return wait(manager, argv[2], narrow(argv[3]), _wtoi(argv[4]));
  }
  const SC_HANDLE service = OpenServiceW(manager, argv[2], SERVICE_QUERY_CONFIG);
  if (service == nullptr) {
    std::printf("error=OpenService %lu\n", GetLastError());
    return 1;
  }
  return config(service);
}
