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

// Why a word could not be read as a flag, with what the set knew of it.
struct FlagFault {
  enum class Kind {
    badSyntax,       // "---x", "-=x"
    helpRequested,   // -h or -help where the set defines neither
    notDefined,      // a name the set does not define
    valueForSwitch,  // "=value" after a switch that takes none (switchVar)
    badBoolean,      // "=value" after a boolean flag (boolVar) that is no boolean word
    missingValue,    // a flag that takes a value was the last word
    badValue,        // the value was refused: `reason` says why
  };
  Kind kind;
  std::string word;    // the word as given
  std::string name;    // the flag's name, without its dashes and anything from "=" on
  std::string value;   // badBoolean, badValue: the value given
  std::string reason;  // badValue: why it was refused
};

// The fault in Go's words ("flag provided but not defined: -x"); the text of every set that was
// given no words of its own (FlagSet::setMessages).
std::string goFlagMessage(const FlagFault& fault);

class FlagSet {
 public:
  // Receives everything the set writes: messages and the help listing.
  using Output = std::function<void(std::string_view)>;

  // Writes go to standard error, one write per call, flushed.
  explicit FlagSet(std::string name);

  // An empty output writes nothing: neither a message nor the listing.
  void setOutput(Output output);
  // The words of the set's messages, in place of Go's.
  void setMessages(std::function<std::string(const FlagFault&)> messages);
  const std::string& name() const { return name_; }

  // Each definition stores the default in `target` at once; `target` must outlive the set.
  // Defining a name twice, or a name that starts with '-' or holds '=', is a programming error
  // that ends the process with a message.
  void stringVar(std::string* target, std::string name, std::string defaultValue,
                 std::string usage);
  void durationVar(std::chrono::nanoseconds* target, std::string name,
                   std::chrono::nanoseconds defaultValue, std::string usage);
  void boolVar(bool* target, std::string name, bool defaultValue, std::string usage);
  // A switch: its name alone sets `target` to true, and "=value" after it is refused. The
  // default is false.
  void switchVar(bool* target, std::string name, std::string usage);
  // A flag whose value `set` takes or refuses (its error is the fault's reason).
  void funcVar(std::string name, std::string usage,
               std::function<MaybeError(const std::string& value)> set);

  // Reads flags from the front of `args` until the first word that is not a flag, a lone "-",
  // or "--" (consumed). On a bad word it writes the message and a line feed, then the usage
  // listing, and gives the message as the error. -h / -help, when not defined, write the usage
  // listing and give "flag: help requested".
  MaybeError parse(const std::vector<std::string>& args);

  // The words left after the flags.
  const std::vector<std::string>& args() const { return remaining_; }
  // Whether the flags ended at "--" (which args() does not hold), rather than at the first word
  // that is no flag or at the end of the words.
  bool endedAtDoubleDash() const { return endedAtDoubleDash_; }

  // "Usage of <name>:\n" followed by printDefaults().
  void usage() const;
  // One entry per flag in name order: name, kind word, help text and a non-zero default.
  void printDefaults() const;

 private:
  struct Switch {
    bool* target;
  };
  struct Func {
    std::function<MaybeError(const std::string& value)> set;
  };
  using Target = std::variant<std::string*, std::chrono::nanoseconds*, bool*, Switch, Func>;

  struct Flag {
    std::string usage;
    Target target;
    std::string defaultText;  // the default as the flag would print its value
  };

  void define(std::string name, std::string usage, Target target, std::string defaultText);
  void write(std::string_view text) const;
  Error fail(FlagFault fault) const;
  // Parses the flag word at args[position] and moves `position` past it and any value word.
  // Gives true when a flag was read, false when the flags end without error.
  std::variant<bool, Error> parseOne(const std::vector<std::string>& args, std::size_t& position);
  std::string entry(const std::string& flagName, const Flag& flag) const;

  std::string name_;
  Output output_;
  std::function<std::string(const FlagFault&)> messages_ = goFlagMessage;
  std::map<std::string, Flag> flags_;  // ordered by name, as the listing wants
  std::vector<std::string> remaining_;
  bool endedAtDoubleDash_ = false;
};

}  // namespace forgeloom
