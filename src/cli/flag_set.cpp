#include "cli/flag_set.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include "base/duration.h"
#include "base/overloaded.h"
#include "base/quote.h"
#include "platform/console.h"

namespace forgeloom {
namespace {

// The only message a bad value gets; the underlying reason is not shown to the user.
constexpr std::string_view kParseError = "parse error";

// Through the console layer: a Windows console then shows the quoted value's UTF-8 whatever
// its code page.
void writeToStandardError(std::string_view text) {
  platform::writeStderr(text);
}

std::string boolText(bool value) {
  return value ? "true" : "false";
}

// A back-quoted word in the help text names the value in the listing (the quotes are dropped
// from the text); otherwise the kind of the flag does, and a switch shows no word.
struct UsageParts {
  std::string valueName;
  std::string text;
};

UsageParts unquoteUsage(const std::string& usage, std::string_view kindWord) {
  const std::size_t open = usage.find('`');
  if (open != std::string::npos) {
    const std::size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      std::string text = usage.substr(0, open) + name + usage.substr(close + 1);
      return {std::move(name), std::move(text)};
    }
  }
  return {std::string(kindWord), usage};
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::optional<bool> parseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return std::nullopt;
}

FlagSet::FlagSet(std::string name) : name_(std::move(name)), output_(writeToStandardError) {}

void FlagSet::setOutput(Output output) {
  output_ = std::move(output);
}

void FlagSet::stringVar(std::string* target, std::string name, std::string defaultValue,
                        std::string usage) {
  *target = defaultValue;
  define(std::move(name), std::move(usage), target, std::move(defaultValue));
}

void FlagSet::durationVar(std::chrono::nanoseconds* target, std::string name,
                          std::chrono::nanoseconds defaultValue, std::string usage) {
  *target = defaultValue;
  define(std::move(name), std::move(usage), target, formatDuration(defaultValue));
}

void FlagSet::boolVar(bool* target, std::string name, bool defaultValue, std::string usage) {
  *target = defaultValue;
  define(std::move(name), std::move(usage), target, boolText(defaultValue));
}

void FlagSet::define(std::string name, std::string usage, Target target, std::string defaultText) {
  std::string problem;
  if (!name.empty() && name[0] == '-') {
    problem = "flag " + quoteGo(name) + " begins with -";
  } else if (name.find('=') != std::string::npos) {
    problem = "flag " + quoteGo(name) + " contains =";
  } else if (flags_.count(name) != 0) {
    problem = (name_.empty() ? "" : name_ + " ") + "flag redefined: " + name;
  }
  if (!problem.empty()) {
    // A broken definition is a bug in the program, not in the user's input.
    write(problem + "\n");
    std::abort();
  }
  flags_.emplace(std::move(name), Flag{std::move(usage), target, std::move(defaultText)});
}

void FlagSet::write(std::string_view text) const {
  if (output_) output_(text);
}

Error FlagSet::fail(std::string message) const {
  write(message + "\n");
  usage();
  return Error{std::move(message)};
}

MaybeError FlagSet::parse(const std::vector<std::string>& args) {
  std::size_t position = 0;
  MaybeError error;
  for (;;) {
    std::variant<bool, Error> step = parseOne(args, position);
    if (const Error* failure = std::get_if<Error>(&step)) {
      error = std::move(*failure);
      break;
    }
    if (!std::get<bool>(step)) break;
  }
  remaining_.assign(args.begin() + static_cast<std::ptrdiff_t>(position), args.end());
  return error;
}

std::variant<bool, Error> FlagSet::parseOne(const std::vector<std::string>& args,
                                            std::size_t& position) {
  if (position >= args.size()) return false;
  const std::string& word = args[position];
  if (word.size() < 2 || word[0] != '-') return false;

  std::size_t dashes = 1;
  if (word[1] == '-') {
    dashes = 2;
    if (word.size() == 2) {  // "--" ends the flags and is consumed
      ++position;
      return false;
    }
  }
  std::string name = word.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + word);

  ++position;
  std::optional<std::string> value;
  if (const std::size_t equals = name.find('=', 1); equals != std::string::npos) {
    value = name.substr(equals + 1);
    name.resize(equals);
  }

  const auto found = flags_.find(name);
  if (found == flags_.end()) {
    if (name == "help" || name == "h") {
      usage();
      return Error{"flag: help requested"};
    }
    return fail("flag provided but not defined: -" + name);
  }
  const Target& target = found->second.target;

  if (bool* const* switchTarget = std::get_if<bool*>(&target)) {
    // A switch never takes the next word: "-energy false" leaves "false" as the first argument.
    if (!value) {
      **switchTarget = true;
      return true;
    }
    const std::optional<bool> parsed = parseBool(*value);
    **switchTarget = parsed.value_or(false);
    if (!parsed) {
      return fail("invalid boolean value " + quoteGo(*value) + " for -" + name + ": " +
                  std::string(kParseError));
    }
    return true;
  }

  if (!value && position < args.size()) value = args[position++];
  if (!value) return fail("flag needs an argument: -" + name);

  const bool accepted = std::visit(Overloaded{
                                       [&](std::string* text) {
                                         *text = *value;
                                         return true;
                                       },
                                       [&](std::chrono::nanoseconds* duration) {
                                         const DurationParse parsed = parseDuration(*value);
                                         *duration =
                                             parsed.value.value_or(std::chrono::nanoseconds{0});
                                         return parsed.value.has_value();
                                       },
                                       [](bool*) { return false; },  // switches are handled above
                                   },
                                   target);
  if (!accepted) {
    return fail("invalid value " + quoteGo(*value) + " for flag -" + name + ": " +
                std::string(kParseError));
  }
  return true;
}

void FlagSet::usage() const {
  write("Usage of " + name_ + ":\n");
  printDefaults();
}

void FlagSet::printDefaults() const {
  for (const auto& [flagName, flag] : flags_) write(entry(flagName, flag));
}

std::string FlagSet::entry(const std::string& flagName, const Flag& flag) const {
  const std::string_view kindWord =
      std::visit(Overloaded{
                     [](std::string*) { return std::string_view("string"); },
                     [](std::chrono::nanoseconds*) { return std::string_view("duration"); },
                     [](bool*) { return std::string_view(); },
                 },
                 flag.target);
  const UsageParts usageParts = unquoteUsage(flag.usage, kindWord);

  std::string line = "  -" + flagName;
  if (!usageParts.valueName.empty()) line += " " + usageParts.valueName;
  // A one-letter switch keeps its help on the same line.
  line += line.size() <= 4 ? "\t" : "\n    \t";
  line += replaceAll(usageParts.text, "\n", "\n    \t");

  const bool isText = std::holds_alternative<std::string*>(flag.target);
  const std::string_view zeroText =
      std::visit(Overloaded{
                     [](std::string*) { return std::string_view(); },
                     [](std::chrono::nanoseconds*) { return std::string_view("0s"); },
                     [](bool*) { return std::string_view("false"); },
                 },
                 flag.target);
  if (flag.defaultText != zeroText) {
    line += " (default " + (isText ? quoteGo(flag.defaultText) : flag.defaultText) + ")";
  }
  line += "\n";
  return line;
}

}  // namespace forgeloom
