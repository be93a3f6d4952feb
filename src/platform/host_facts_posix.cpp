/*
 * Answers from system calls, /proc and /sys, while the build target is settled by the
 * preprocessor. A failed system call for the host name or disk gives nothing. The processor count
 * is kept after its first call; disk space is asked afresh.
 */
#include <sched.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <thread>

#include "platform/atomic_file.h"
#include "platform/host_facts.h"

namespace forgeloom::platform {

const char* buildOS() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

const char* buildArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

std::int64_t logicalProcessors() {
  static const std::int64_t count = [] {
    cpu_set_t set;
    // The affinity mask counts just the processors this thread may use: pinned to 4 of 16, it
    // gives 4.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::int64_t{CPU_COUNT(&set)};
    return static_cast<std::int64_t>(std::thread::hardware_concurrency());
  }();
  return count;
}

std::optional<std::string> hostName() {
  char name[256] = {};
  // The last byte stays zero, so a name cut short still ends.
  if (gethostname(name, sizeof(name) - 1) != 0) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> cpuInfoText() {
  return readWholeFile("/proc/cpuinfo");
}

std::optional<DiskSpace> rootDiskSpace() {
  struct statvfs fs {};
  if (statvfs("/", &fs) != 0) return std::nullopt;
  // Block counts are in f_frsize units; f_bsize stands in when that is zero.
  const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  // f_bavail leaves out blocks reserved for root.
  return DiskSpace{static_cast<std::uint64_t>(fs.f_bavail) * unit,
                   static_cast<std::uint64_t>(fs.f_blocks) * unit, "/"};
}

// /proc/cpuinfo holds the model name here.
std::optional<ProcessorFacts> processorFacts() {
  return std::nullopt;
}

// No drive letters: rootDiskSpace describes the disk.
std::optional<std::vector<DiskSpace>> fixedDrives() {
  return std::nullopt;
}

std::optional<std::string> packagePowerLimitText() {
  return readWholeFile("/sys/class/powercap/intel-rapl:0/constraint_0_power_limit_uw");
}

}  // namespace forgeloom::platform
