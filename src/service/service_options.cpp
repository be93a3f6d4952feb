#include "service/service_options.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/hex.h"
#include "cli/flag_set.h"

namespace forgeloom {
namespace {

constexpr std::size_t kMaxNameLength = 80;
// A log limit below this would rotate on every line; above it, one file would be most of a disk.
constexpr std::uint64_t kMinLogBytes = 1024;
constexpr std::uint64_t kMaxLogBytes = std::uint64_t{1} << 40;
constexpr int kMaxLogFiles = 100;
// How the installed command line carries worker words that hold a percent sign (see
// serviceRunWords).
constexpr std::string_view kCommandHexFlag = "command-hex";

std::optional<std::uint64_t> wholeNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The worker's words as the hexadecimal digits of their UTF-8 bytes, each word ended by a NUL
// (which no word of a command line holds).
std::string hexWords(const std::vector<std::string>& words) {
  std::string hex;
  for (const std::string& word : words) {
    for (const char c : word) appendHex(hex, static_cast<unsigned char>(c), 2);
    hex += "00";
  }
  return hex;
}

std::optional<std::vector<std::string>> wordsFromHex(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexDigitValue(hex[i]);
    const int low = hexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    const char c = static_cast<char>(high * 16 + low);
    if (c == '\0') {
      words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) return std::nullopt;  // the last word is ended too
  return words;
}

// A word the service manager would change before the service sees it: it expands %NAME% in the
// command line it starts, with no way to escape a percent sign.
bool changedAtStart(const std::string& word) {
  return word.find('%') != std::string::npos;
}

MaybeError setCommandHex(ServiceOptions& options, const std::string& value) {
  std::optional<std::vector<std::string>> words = wordsFromHex(value);
  if (!words) return Error{"--command-hex takes the worker's words in hexadecimal"};
  options.command = std::move(*words);
  return std::nullopt;
}

MaybeError setName(ServiceOptions& options, const std::string& value) {
  if (MaybeError bad = checkServiceName(value)) return bad;
  options.name = value;
  return std::nullopt;
}

MaybeError setLogMaxBytes(ServiceOptions& options, const std::string& value) {
  const std::optional<std::uint64_t> number = wholeNumber(value);
  if (!number || *number < kMinLogBytes || *number > kMaxLogBytes) {
    return Error{"--log-max-bytes takes a number of bytes from 1024 to 2^40, not \"" + value +
                 "\""};
  }
  options.log.maxBytes = *number;
  return std::nullopt;
}

MaybeError setLogFiles(ServiceOptions& options, const std::string& value) {
  const std::optional<std::uint64_t> number = wholeNumber(value);
  if (!number || *number < 1 || *number > kMaxLogFiles) {
    return Error{"--log-files takes a number from 1 to 100, not \"" + value + "\""};
  }
  options.log.files = static_cast<int>(*number);
  return std::nullopt;
}

// The service's own words for a word it cannot take: a value's own reason, the missing value as
// the worker's flags say it, and one answer for every other word that is not one of its flags
// (an unknown name, "=value" after --start-loop, -h, a word with three dashes).
std::string serviceFlagMessage(const FlagFault& fault) {
  switch (fault.kind) {
    case FlagFault::Kind::badValue:
      return fault.reason;
    case FlagFault::Kind::missingValue:
      return goFlagMessage(fault);
    case FlagFault::Kind::badSyntax:
    case FlagFault::Kind::helpRequested:
    case FlagFault::Kind::notDefined:
    case FlagFault::Kind::valueForSwitch:
    case FlagFault::Kind::badBoolean:
      break;
  }
  return "unknown service flag -" + fault.name +
         " (the service's own flags are --name, --log-max-bytes, --log-files and "
         "--start-loop; the worker's flags follow \"-- run\" or \"-- serve\")";
}

}  // namespace

MaybeError checkServiceName(std::string_view name) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  };
  bool good = !name.empty() && name.size() <= kMaxNameLength && name.front() != '.';
  for (const char c : name) good = good && allowed(c);
  if (good) return std::nullopt;
  return Error{"a service name is 1 to 80 letters, digits, '-', '_' or '.', not \"" +
               std::string(name) + "\""};
}

std::variant<ServiceOptions, Error> parseServiceOptions(const std::vector<std::string>& args,
                                                        bool withCommand) {
  ServiceOptions options;
  FlagSet flags("service");
  flags.setOutput({});  // an error is the service's one line, without a listing
  flags.setMessages(serviceFlagMessage);
  const auto into = [&options](MaybeError (*set)(ServiceOptions&, const std::string&)) {
    return [&options, set](const std::string& value) { return set(options, value); };
  };
  flags.funcVar("name", "the service's name", into(setName));
  flags.funcVar("log-max-bytes", "rotate the log file before it passes this many bytes",
                into(setLogMaxBytes));
  flags.funcVar("log-files", "the log files kept, the current one included", into(setLogFiles));
  flags.funcVar(std::string(kCommandHexFlag), "the worker's words in hexadecimal",
                into(setCommandHex));
  flags.switchVar(&options.startLoop, "start-loop", "serve starts its work loop once it listens");
  if (MaybeError bad = flags.parse(args)) return *bad;
  const std::vector<std::string>& rest = flags.args();
  const bool afterDoubleDash = flags.endedAtDoubleDash();
  if (!afterDoubleDash && !rest.empty()) {
    return Error{"unexpected \"" + rest.front() + "\": the worker's command follows \"--\""};
  }
  const bool fromHex = !options.command.empty();
  if (afterDoubleDash) {
    if (fromHex) return Error{"the worker's command is given twice: --command-hex and \"--\""};
    options.command = rest;
  }
  if (!withCommand) {
    if (afterDoubleDash || fromHex) return Error{"uninstall takes no worker command"};
    return options;
  }
  if (options.command.empty() ||
      (options.command.front() != "run" && options.command.front() != "serve")) {
    return Error{"name the worker's command after \"--\": -- run [flags] or -- serve [flags]"};
  }
  if (options.startLoop && options.command.front() != "serve") {
    return Error{"--start-loop is for serve: run starts its loop itself"};
  }
  return options;
}

std::vector<std::string> serviceRunWords(const ServiceOptions& options) {
  std::vector<std::string> words{"--name", options.name};
  const LogLimits defaults;
  if (options.log.maxBytes != defaults.maxBytes) {
    words.insert(words.end(), {"--log-max-bytes", std::to_string(options.log.maxBytes)});
  }
  if (options.log.files != defaults.files) {
    words.insert(words.end(), {"--log-files", std::to_string(options.log.files)});
  }
  if (options.startLoop) words.emplace_back("--start-loop");
  // The command line is the operator's text: a word with a percent sign would reach the service
  // expanded, so then the words go in hexadecimal (the rest of the line stays readable).
  if (std::ranges::any_of(options.command, changedAtStart)) {
    words.insert(words.end(), {"--" + std::string(kCommandHexFlag), hexWords(options.command)});
    return words;
  }
  words.emplace_back("--");
  words.insert(words.end(), options.command.begin(), options.command.end());
  return words;
}

}  // namespace forgeloom
