#pragma once
// The words of `forgeloom service install|uninstall|run`: the service's name, its log limits and
// the worker command it runs. Install writes them back into the service's command line, which
// the service manager hands to `service run`.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace forgeloom {

inline constexpr std::string_view kDefaultServiceName = "forgeloom";

struct LogLimits {
  std::uint64_t maxBytes = std::uint64_t{10} << 20;  // a file is rotated before it passes this
  int files = 5;                                     // forgeloom.log and up to four older ones
};

struct ServiceOptions {
  std::string name{kDefaultServiceName};
  LogLimits log;
  // --start-loop: serve starts its work loop once it listens (nobody presses Start after a
  // reboot).
  bool startLoop = false;
  // "run" or "serve" and its flags, as the operator gave them after "--".
  std::vector<std::string> command;
};

// Reads [--name N] [--log-max-bytes B] [--log-files K] [--start-loop] [-- run|serve flags...]
// with the program's one flag parser (cli/flag_set), in the service's own words: flags take one
// or two dashes, a value after a space or "=", and --start-loop no value. withCommand: the
// command after "--" (or in --command-hex, see serviceRunWords) is required (install, run) or
// refused (uninstall). The worker's own flags are left to its parser (checkWorkerFlags).
std::variant<ServiceOptions, Error> parseServiceOptions(const std::vector<std::string>& args,
                                                        bool withCommand);

// A service name the service manager and the account name NT SERVICE\<name> both take as it
// stands: 1 to 80 letters, digits, '-', '_' or '.', not starting with '.'.
MaybeError checkServiceName(std::string_view name);

// The words after "service run" that give back `options` when parsed (the limits only when they
// differ from the defaults). The service manager expands %NAME% in the command line it starts a
// service with, and a percent sign cannot be escaped there: a worker command with a percent sign
// in any word is written as "--command-hex" and its words' bytes in hexadecimal instead of after
// "--", so the service gets the operator's text as it was given.
std::vector<std::string> serviceRunWords(const ServiceOptions& options);

}  // namespace forgeloom
