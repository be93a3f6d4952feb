#pragma once
// Command-line flags of one command: definitions bound to the caller's variables, the parser
// with its exact messages, and the help listing.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace forgeloom {

// The words a switch takes after "=": 1, t, T, TRUE, true, True and their false forms.
std::optional<bool> parseBool(std::string_view text);

class FlagSet {
 public:
  // Receives everything the set writes: messages and the help listing.
  using Output = std::function<void(std::string_view)>;

  // Writes go to standard error, one write per call, flushed.
  explicit FlagSet(std::string name);

  void setOutput(Output output);
  const std::string& name() const { return name_; }

  // Each definition stores the default in `target` at once; `target` must outlive the set.
  // Defining a name twice, or a name that starts with '-' or holds '=', is a programming error
  // that ends the process with a message.
  void stringVar(std::string* target, std::string name, std::string defaultValue,
                 std::string usage);
  void durationVar(std::chrono::nanoseconds* target, std::string name,
                   std::chrono::nanoseconds defaultValue, std::string usage);
  void boolVar(bool* target, std::string name, bool defaultValue, std::string usage);

  // Reads flags from the front of `args` until the first word that is not a flag, a lone "-",
  // or "--" (consumed). On a bad word it writes the message and a line feed, then the usage
  // listing, and gives the message as the error. -h / -help, when not defined, write the usage
  // listing and give "flag: help requested".
  MaybeError parse(const std::vector<std::string>& args);

  // The words left after the flags.
  const std::vector<std::string>& args() const { return remaining_; }

  // "Usage of <name>:\n" followed by printDefaults().
  void usage() const;
  // One entry per flag in name order: name, kind word, help text and a non-zero default.
  void printDefaults() const;

 private:
  using Target = std::variant<std::string*, std::chrono::nanoseconds*, bool*>;

  struct Flag {
    std::string usage;
    Target target;
    std::string defaultText;  // the default as the flag would print its value
  };

  void define(std::string name, std::string usage, Target target, std::string defaultText);
  void write(std::string_view text) const;
  Error fail(std::string message) const;
  // Parses the flag word at args[position] and moves `position` past it and any value word.
  // Gives true when a flag was read, false when the flags end without error.
  std::variant<bool, Error> parseOne(const std::vector<std::string>& args, std::size_t& position);
  std::string entry(const std::string& flagName, const Flag& flag) const;

  std::string name_;
  Output output_;
  std::map<std::string, Flag> flags_;  // ordered by name, as the listing wants
  std::vector<std::string> remaining_;
};

}  // namespace forgeloom
