/*
 * Describes the machine once, as text fields, and writes them as JSON. scanHardware takes plain
 * facts from the platform layer and calls a probe each for processor, disk and graphics. A probe
 * reads system facts or runs an outside tool, whose output is decoded to UTF-8 and then parsed
 * here. Empty text stands for a fact that was not found, and appendHardwareJson drops such
 * optional fields.
 */
#include "dashboard/hardware.h"

#include <chrono>
#include <optional>
#include <vector>

#include "base/json_write.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/host_facts.h"
#include "platform/process.h"

namespace forgeloom {
namespace {

// A tool that hangs must not hold the dashboard's start for ever.
constexpr std::chrono::milliseconds kToolTimeLimit{15000};

// The words of `text` between runs of white space, ASCII or Unicode.
std::vector<std::string_view> fields(std::string_view text) {
  // The words are views into `text`, which must outlive them. A word is cut at the first space
  // after it: "ab  c" gives "ab" at index 2, while "c", started at index 4, is added after the
  // loop.
  std::vector<std::string_view> words;
  std::size_t start = 0;
  bool inWord = false;
  for (std::size_t i = 0; i < text.size();) {
    const DecodedRune decoded = decodeRune(text.substr(i));
    const bool space = isSpaceRune(decoded.rune);
    if (space && inWord) words.push_back(text.substr(start, i - start));
    if (!space && !inWord) start = i;
    inWord = !space;
    i += decoded.width;
  }
  if (inWord) words.push_back(text.substr(start));
  return words;
}

std::string joined(const std::vector<std::string_view>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

// The tool's standard output, or nothing when it cannot run or exits with a failure.
std::optional<std::string> runTool(std::string_view program, const std::vector<std::string>& args) {
  const platform::ProcessResult result = platform::runProcess(program, args, kToolTimeLimit);
  if (result.error) return std::nullopt;
  return toolOutputText(result.output);
}

std::string describeDisk(const platform::DiskSpace& disk) {
  std::string out = std::to_string(disk.freeBytes);
  out += " free of ";
  out += std::to_string(disk.sizeBytes);
  out += " (";
  out += disk.where;
  out += ')';
  return out;
}

}  // namespace

std::string toolOutputText(std::string_view bytes) {
  // The casts matter where char is signed: a byte 0xFF would compare as -1 and the mark would not
  // be found.
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xFE) {
    return std::string(bytes);
  }
  std::u16string units;
  units.reserve(bytes.size() / 2);
  std::size_t i = 2;
  // Low byte first: after the mark, 41 00 gives 0x0041, "A". Requiring i + 1 within the text keeps
  // a lone last byte out of the loop.
  for (; i + 1 < bytes.size(); i += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                   (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  std::string out = utf8FromUtf16(units);
  if (i < bytes.size()) appendUtf8(out, kRuneError);  // an odd byte at the end
  return out;
}

std::string parseCpuModel(std::string_view output) {
  const std::vector<std::string_view> words = fields(output);
  // A heading alone, or no output, means no model. With several processors the rows after the
  // heading run together into one line.
  if (words.size() < 2) return {};
  return joined(words, 1);
}

std::string parseDiskFree(std::string_view output) {
  // Trimmed first, or the line feeds at the end would make the last line empty. The result is kept
  // in a named string because the columns below are views into it.
  const std::string trimmed = trimSpace(output);
  const std::size_t lastBreak = trimmed.rfind('\n');
  // A single line is only the heading, so there is no disk to tell of.
  if (lastBreak == std::string::npos) return {};
  const std::vector<std::string_view> columns =
      fields(std::string_view(trimmed).substr(lastBreak + 1));
  // The tool orders its columns by name: caption, free space, size. A last row of "C: 10 50"
  // becomes "10 free of 50 (C:)"; a drive that reports no sizes has fewer columns and gives empty
  // text.
  if (columns.size() < 3) return {};
  return std::string(columns[1]) + " free of " + std::string(columns[2]) + " (" +
         std::string(columns[0]) + ")";
}

std::string parseGPU(std::string_view output) {
  // Only the ends are trimmed, so several cards stay on lines of their own.
  return trimSpace(output);
}

std::string parseCpuInfoModel(std::string_view cpuinfo) {
  while (!cpuinfo.empty()) {
    const std::size_t end = cpuinfo.find('\n');
    const std::string_view line = cpuinfo.substr(0, end);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && trimSpace(line.substr(0, colon)) == "model name") {
      return joined(fields(line.substr(colon + 1)), 0);
    }
    // A last line without a line feed ends the search here; npos + 1 would wrap to 0, remove
    // nothing and repeat that line for ever.
    if (end == std::string_view::npos) break;
    cpuinfo.remove_prefix(end + 1);
  }
  return {};
}

std::string describeCpuModel(const platform::ProcessorFacts& facts) {
  const std::string name = joined(fields(facts.name), 0);
  if (name.empty()) return {};
  std::string out = name;
  // Counting starts at 1 because the name is already in `out`: two packages give "X X", and a
  // count of 0 or 1 gives "X".
  for (std::int64_t package = 1; package < facts.packages; ++package) {
    out += ' ';
    out += name;
  }
  return out;
}

std::string describeLastDisk(const std::vector<platform::DiskSpace>& drives) {
  if (drives.empty()) return {};
  return describeDisk(drives.back());
}

// The first source that answers decides, even when its text holds no model; the next is tried only
// when a source gives nothing at all.
std::string cpuModel() {
  if (const std::optional<std::string> info = platform::cpuInfoText()) {
    return parseCpuInfoModel(*info);
  }
  if (const std::optional<std::string> output = runTool("wmic", {"cpu", "get", "name"})) {
    return parseCpuModel(*output);
  }
  if (const std::optional<platform::ProcessorFacts> facts = platform::processorFacts()) {
    return describeCpuModel(*facts);
  }
  return {};
}

std::string diskFree() {
  // describeDisk words these figures as parseDiskFree words the tool's, so the text has one form
  // whichever source answers.
  if (const std::optional<platform::DiskSpace> disk = platform::rootDiskSpace()) {
    return describeDisk(*disk);
  }
  if (const std::optional<std::string> output =
          runTool("wmic", {"logicaldisk", "get", "size,freespace,caption"})) {
    return parseDiskFree(*output);
  }
  if (const std::optional<std::vector<platform::DiskSpace>> drives = platform::fixedDrives()) {
    return describeLastDisk(*drives);
  }
  return {};
}

std::string probeGPU() {
  // A tool that is absent or fails counts as empty output, which leaves the field out of the JSON.
  return parseGPU(runTool("nvidia-smi", {"--query-gpu=name,memory.total", "--format=csv,noheader"})
                      .value_or(""));
}

Hardware scanHardware() {
  Hardware hw;
  hw.OS = platform::buildOS();
  hw.Arch = platform::buildArch();
  hw.CPUCores = platform::logicalProcessors();
  hw.GoVersion = platform::buildCompiler();
  if (std::optional<std::string> name = platform::hostName()) hw.Hostname = std::move(*name);
  // The probes run one after another, so up to three tools may each use their 15 seconds before
  // the scan returns.
  hw.CPUModel = cpuModel();
  hw.DiskFree = diskFree();
  hw.GPU = probeGPU();
  return hw;
}

void appendHardwareJson(std::string& out, const Hardware& hw) {
  JsonWriter w(JsonLayout::indented);
  w.beginObject().key("os").string(hw.OS).key("arch").string(hw.Arch);
  w.key("cpu_cores").int64(hw.CPUCores);
  if (!hw.CPUModel.empty()) w.key("cpu_model").string(hw.CPUModel);
  if (!hw.MemTotal.empty()) w.key("mem_total").string(hw.MemTotal);
  if (!hw.MemFree.empty()) w.key("mem_free").string(hw.MemFree);
  if (!hw.DiskFree.empty()) w.key("disk_free").string(hw.DiskFree);
  if (!hw.GPU.empty()) w.key("gpu").string(hw.GPU);
  // These two keys are written even when empty, unlike the optional ones above.
  w.key("go_version").string(hw.GoVersion).key("hostname").string(hw.Hostname).endObject();
  out += w.bytes();
}

}  // namespace forgeloom
