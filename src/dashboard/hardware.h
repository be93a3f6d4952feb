#pragma once
// The one-time hardware summary of the machine, and the parsers of the tools' outputs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_facts.h"

namespace forgeloom {

struct Hardware {
  std::string OS;
  std::string Arch;
  std::int64_t CPUCores = 0;
  std::string CPUModel;  // left out when empty
  std::string MemTotal;  // never filled
  std::string MemFree;   // never filled
  std::string DiskFree;  // left out when empty
  std::string GPU;       // left out when empty
  std::string GoVersion;
  std::string Hostname;
};

Hardware scanHardware();
std::string cpuModel();
std::string diskFree();
std::string probeGPU();

// A tool's output as UTF-8: text that starts with the UTF-16LE byte-order mark (what the
// management tool writes into a pipe) is decoded, anything else is taken as it stands.
std::string toolOutputText(std::string_view bytes);

// The processor tool's output: the heading dropped, the remaining words joined by one space.
std::string parseCpuModel(std::string_view output);
// The disk tool's output: the last disk as "free of size (caption)", or empty text.
std::string parseDiskFree(std::string_view output);
// The graphics tool's output, trimmed.
std::string parseGPU(std::string_view output);
// The first "model name" of a Linux /proc/cpuinfo text, its runs of white space shrunk.
std::string parseCpuInfoModel(std::string_view cpuinfo);

// Where the management tool cannot run (recent Windows ships without it), the probes read the
// same facts from the system and describe them in exactly the text its parsers give.
// The model name once for each package, its runs of white space shrunk, joined by one space.
std::string describeCpuModel(const platform::ProcessorFacts& facts);
// The last drive as "free of size (where)", or empty text when there is none.
std::string describeLastDisk(const std::vector<platform::DiskSpace>& drives);

void appendHardwareJson(std::string& out, const Hardware& hw);

}  // namespace forgeloom
