/*
 * Fetches the variable as wide text in two calls, size first, and converts it to UTF-8.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/wide_text_win32.h"
#include "sim_environment.h"

namespace forgeloom::sim {

std::optional<std::string> homeFromEnvironment() {
  const wchar_t* name = L"VELMORAD_SIM_HOME";
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  // The size counts the closing NUL but a successful length does not, so reaching it means the
  // value grew between the calls.
  if (length >= size) return std::nullopt;
  value.resize(length);
  return platform::narrow(value);
}

}  // namespace forgeloom::sim
