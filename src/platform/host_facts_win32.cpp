#include <windows.h>

#include "platform/host_facts.h"

namespace forgeloom::platform {
namespace {

std::string toUtf8(const wchar_t* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

const char* buildOS() { return "windows"; }

const char* buildArch() {
#if defined(_M_ARM64) || defined(__aarch64__)
  return "arm64";
#else
  return "amd64";
#endif
}

std::int64_t logicalProcessors() {
  static const std::int64_t count = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<std::int64_t>(info.dwNumberOfProcessors);
  }();
  return count;
}

std::optional<std::string> hostName() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return std::nullopt;
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
    return std::nullopt;
  }
  return toUtf8(name.data(), static_cast<int>(size));
}

// Windows has no such file; the processor model comes from a tool there.
std::optional<std::string> cpuInfoText() { return std::nullopt; }

// Asked of a tool on Windows.
std::optional<DiskSpace> rootDiskSpace() { return std::nullopt; }

}  // namespace forgeloom::platform
