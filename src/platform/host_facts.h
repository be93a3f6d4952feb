#pragma once
// Facts about the machine for the hardware summary, each read the platform's own way.

#include <cstdint>
#include <optional>
#include <string>

namespace forgeloom::platform {

// The target of the build at hand: "windows" / "linux", "amd64" / "arm64".
const char* buildOS();
const char* buildArch();

// Logical processors available to the process, counted once at the first call.
std::int64_t logicalProcessors();

// The host name (on Windows the physical DNS host name), or nothing when it cannot be read.
std::optional<std::string> hostName();

// The text of /proc/cpuinfo where the system has one.
std::optional<std::string> cpuInfoText();

struct DiskSpace {
  std::uint64_t freeBytes = 0;
  std::uint64_t sizeBytes = 0;
  std::string where;
};

// Free space and size of the root file system where the system reads it directly; nothing
// where a tool has to be asked instead.
std::optional<DiskSpace> rootDiskSpace();

}  // namespace forgeloom::platform
