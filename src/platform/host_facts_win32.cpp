#include <windows.h>

#include <cwchar>
#include <iterator>
#include <memory>

#include "platform/host_facts.h"
#include "platform/wide_text_win32.h"

namespace forgeloom::platform {

const char* buildOS() {
  return "windows";
}

const char* buildArch() {
#if defined(_M_ARM64) || defined(__aarch64__)
  return "arm64";
#else
  return "amd64";
#endif
}

std::int64_t logicalProcessors() {
  static const std::int64_t count = [] {
    // A machine with more than 64 logical processors splits them into groups; GetSystemInfo
    // counts only the group of the calling thread.
    const DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (all != 0) return static_cast<std::int64_t>(all);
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
  name.resize(size);
  return narrow(name);
}

// Windows has no such file; the processor model comes from a tool or the registry there.
std::optional<std::string> cpuInfoText() {
  return std::nullopt;
}

// Asked of a tool, or drive by drive, on Windows.
std::optional<DiskSpace> rootDiskSpace() {
  return std::nullopt;
}

namespace {

std::optional<std::string> registryProcessorName() {
  constexpr const wchar_t* kKey = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
  constexpr const wchar_t* kValue = L"ProcessorNameString";
  for (int tries = 0; tries < 3; ++tries) {  // the value could grow between the two reads
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kKey, kValue, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::wstring name(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    const LSTATUS status =
        RegGetValueW(HKEY_LOCAL_MACHINE, kKey, kValue, RRF_RT_REG_SZ, nullptr, name.data(), &bytes);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) return std::nullopt;
    name.resize(wcsnlen(name.data(), bytes / sizeof(wchar_t)));  // RegGetValueW ends it with NUL
    return narrow(name);
  }
  return std::nullopt;
}

std::int64_t processorPackages() {
  DWORD bytes = 0;
  GetLogicalProcessorInformationEx(RelationProcessorPackage, nullptr, &bytes);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return 1;
  const auto buffer = std::make_unique<char[]>(bytes);
  auto* first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.get());
  if (!GetLogicalProcessorInformationEx(RelationProcessorPackage, first, &bytes)) return 1;
  std::int64_t packages = 0;
  for (DWORD offset = 0; offset < bytes;) {
    const auto* entry =
        reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.get() + offset);
    if (entry->Size == 0) break;
    if (entry->Relationship == RelationProcessorPackage) ++packages;
    offset += entry->Size;
  }
  return packages > 0 ? packages : 1;
}

}  // namespace

std::optional<ProcessorFacts> processorFacts() {
  std::optional<std::string> name = registryProcessorName();
  if (!name) return std::nullopt;
  return ProcessorFacts{std::move(*name), processorPackages()};
}

std::optional<std::vector<DiskSpace>> fixedDrives() {
  std::vector<DiskSpace> drives;
  wchar_t roots[4 * 26 + 1] = {};  // "C:\" and its NUL for each letter, then the closing NUL
  const DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(std::size(roots) - 1), roots);
  if (length == 0 || length >= std::size(roots)) return drives;
  for (const wchar_t* root = roots; *root != L'\0'; root += wcslen(root) + 1) {
    if (GetDriveTypeW(root) != DRIVE_FIXED) continue;
    // The drive's free space, as the management tool reports it, not the share of it that a
    // disk quota leaves this user.
    ULARGE_INTEGER callerFree{}, size{}, free{};
    if (!GetDiskFreeSpaceExW(root, &callerFree, &size, &free)) continue;
    const std::wstring_view letter(root, wcsnlen(root, 2));  // "C:" of "C:\"
    drives.push_back(DiskSpace{free.QuadPart, size.QuadPart, narrow(letter)});
  }
  return drives;
}

std::optional<std::string> packagePowerLimitText() {
  return std::nullopt;
}

}  // namespace forgeloom::platform
