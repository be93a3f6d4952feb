#pragma once
// Facts about the machine for the hardware summary, each read the platform's own way.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace forgeloom::platform {

// The target of the build at hand: "windows" / "linux", "amd64" / "arm64".
const char* buildOS();
const char* buildArch();
// The compiler the program was built with, as it names itself ("12.2.0").
const char* buildCompiler();

// Logical processors available to the process, counted once at the first call. On Windows
// every processor group counts, not only the one the process started in.
std::int64_t logicalProcessors();

// The host name (on Windows the physical DNS host name), or nothing when it cannot be read.
std::optional<std::string> hostName();

// The text of /proc/cpuinfo where the system has one.
std::optional<std::string> cpuInfoText();

struct ProcessorFacts {
  std::string name;           // the model name as the system records it, spaces and all
  std::int64_t packages = 1;  // processor packages (sockets), at least one
};

// The model name the system records for its first processor and the number of packages, where
// the system keeps such a record (the Windows registry); nothing elsewhere or when unreadable.
std::optional<ProcessorFacts> processorFacts();

struct DiskSpace {
  std::uint64_t freeBytes = 0;
  std::uint64_t sizeBytes = 0;
  std::string where;
};

// Free space and size of the root file system where the system has one; nothing on Windows,
// whose disks a tool or fixedDrives describes.
std::optional<DiskSpace> rootDiskSpace();

// The power limit of processor package 0 in microwatts, as the text the system gives it: the
// Linux powercap file "/sys/class/powercap/intel-rapl:0/constraint_0_power_limit_uw", read afresh
// on every call; nothing where there is no such file (Windows) or it cannot be read.
std::optional<std::string> packagePowerLimitText();

// Free space and size of every fixed drive whose space can be read, in drive-letter order,
// `where` being the letter and colon ("C:"); nothing where the system has no drive letters.
std::optional<std::vector<DiskSpace>> fixedDrives();

}  // namespace forgeloom::platform
