/*
 * Binds named flags to variables of the caller and fills them from a list of words. Each
 * definition stores a default and files a Flag in a map; parse then calls parseOne again and again
 * with a shared position until the flags end or a word is refused. The kind of target held in the
 * variant decides how a value is read, which word the listing shows for it and which default
 * counts as zero. Refusals go through fail, which writes the message and the listing and returns
 * the same message as the error.
 */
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

// For example, "sign with `key` only" gives the value name "key" and the text "sign with key
// only". Only the first pair of back quotes counts; with a single unmatched one the text stays as
// it is and the kind word is used.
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

// The search resumes behind the inserted text. The listing replaces a line feed with a string that
// itself begins with one, so searching from the same place again would never end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// Only these exact spellings count: "tRUE" or "yes" gives nothing, which callers must tell apart
// from a parsed false.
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

std::string goFlagMessage(const FlagFault& fault) {
  using Kind = FlagFault::Kind;
  switch (fault.kind) {
    case Kind::badSyntax:
      return "bad flag syntax: " + fault.word;
    case Kind::helpRequested:
      return "flag: help requested";
    case Kind::notDefined:
      return "flag provided but not defined: -" + fault.name;
    case Kind::valueForSwitch:
      return "flag takes no value: -" + fault.name;
    case Kind::badBoolean:
      return "invalid boolean value " + quoteGo(fault.value) + " for -" + fault.name + ": " +
             fault.reason;
    case Kind::missingValue:
      return "flag needs an argument: -" + fault.name;
    case Kind::badValue:
      return "invalid value " + quoteGo(fault.value) + " for flag -" + fault.name + ": " +
             fault.reason;
  }
  return fault.word;  // not reached: every kind has its words above
}

FlagSet::FlagSet(std::string name) : name_(std::move(name)), output_(writeToStandardError) {}

void FlagSet::setOutput(Output output) {
  output_ = std::move(output);
}

// The function must be callable: fail calls it without a check, and an empty std::function would
// throw there.
void FlagSet::setMessages(std::function<std::string(const FlagFault&)> messages) {
  messages_ = std::move(messages);
}

void FlagSet::stringVar(std::string* target, std::string name, std::string defaultValue,
                        std::string usage) {
  *target = defaultValue;
  // The default is kept as text besides being stored in the target, so the listing still shows it
  // after parse has overwritten the variable.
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

void FlagSet::switchVar(bool* target, std::string name, std::string usage) {
  *target = false;
  // The Switch wrapper keeps this apart from boolVar in the variant: both hold a bool pointer, but
  // only boolVar accepts "=value".
  define(std::move(name), std::move(usage), Switch{target}, boolText(false));
}

void FlagSet::funcVar(std::string name, std::string usage,
                      std::function<MaybeError(const std::string& value)> set) {
  define(std::move(name), std::move(usage), Func{std::move(set)}, "");
}

void FlagSet::define(std::string name, std::string usage, Target target, std::string defaultText) {
  std::string problem;
  // Names of these two forms could never be matched: parseOne refuses a name that still starts
  // with '-' after its dashes are removed, and cuts the name at '='.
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

Error FlagSet::fail(FlagFault fault) const {
  std::string message = messages_(fault);
  // A request for help is answered with the listing alone.
  if (fault.kind != FlagFault::Kind::helpRequested) write(message + "\n");
  usage();
  return Error{std::move(message)};
}

MaybeError FlagSet::parse(const std::vector<std::string>& args) {
  std::size_t position = 0;
  // Reset here, as remaining_ is replaced below, so a second parse does not inherit the outcome of
  // the first. Targets are not reset: they keep what an earlier parse stored.
  endedAtDoubleDash_ = false;
  MaybeError error;
  for (;;) {
    std::variant<bool, Error> step = parseOne(args, position);
    if (const Error* failure = std::get_if<Error>(&step)) {
      error = std::move(*failure);
      break;
    }
    if (!std::get<bool>(step)) break;
  }
  // Also filled after an error. A word with bad syntax is still the first one left, since parseOne
  // fails before moving past it; with other faults the refused flag, and a value word it took, are
  // already gone. Flags read before the fault keep their new values.
  remaining_.assign(args.begin() + static_cast<std::ptrdiff_t>(position), args.end());
  return error;
}

std::variant<bool, Error> FlagSet::parseOne(const std::vector<std::string>& args,
                                            std::size_t& position) {
  if (position >= args.size()) return false;
  const std::string& word = args[position];
  // An empty word, a lone "-" and a word without a leading dash end the flags and are not
  // consumed, so they become the first argument.
  if (word.size() < 2 || word[0] != '-') return false;

  std::size_t dashes = 1;
  if (word[1] == '-') {
    dashes = 2;
    if (word.size() == 2) {  // "--" ends the flags and is consumed
      ++position;
      endedAtDoubleDash_ = true;
      return false;
    }
  }
  std::string name = word.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    // The fault's name is cut at '=' here because the normal split comes later: "---x=1" reports
    // the name "-x", and "-=x" an empty one.
    return fail({FlagFault::Kind::badSyntax, word, name.substr(0, name.find('=')), {}, {}});
  }

  ++position;
  std::optional<std::string> value;
  // Only the first '=' splits: "-a=b=c" gives the name "a" and the value "b=c". "-a=" gives an
  // empty value that still counts as present, so the next word is not taken in its place.
  if (const std::size_t equals = name.find('=', 1); equals != std::string::npos) {
    value = name.substr(equals + 1);
    name.resize(equals);
  }

  const auto found = flags_.find(name);
  if (found == flags_.end()) {
    // Reached only when the set has no flag of that name, so a set may define its own "h" or
    // "help" and have it treated like the rest.
    const bool help = name == "help" || name == "h";
    const FlagFault::Kind kind =
        help ? FlagFault::Kind::helpRequested : FlagFault::Kind::notDefined;
    return fail({kind, word, name, value.value_or(""), {}});
  }
  const Target& target = found->second.target;

  if (const Switch* onOff = std::get_if<Switch>(&target)) {
    if (value) return fail({FlagFault::Kind::valueForSwitch, word, name, *value, {}});
    *onOff->target = true;
    return true;
  }

  if (bool* const* switchTarget = std::get_if<bool*>(&target)) {
    // A switch never takes the next word: "-energy false" leaves "false" as the first argument.
    if (!value) {
      **switchTarget = true;
      return true;
    }
    // The target is written before the result is checked, so a word that is no boolean leaves it
    // false, even where the default was true.
    const std::optional<bool> parsed = parseBool(*value);
    **switchTarget = parsed.value_or(false);
    if (!parsed) {
      return fail({FlagFault::Kind::badBoolean, word, name, *value, std::string(kParseError)});
    }
    return true;
  }

  // The next word is taken whatever it looks like: in "-poll -5s" the value is "-5s", and even
  // "--" would be taken as a value rather than as the end of the flags.
  if (!value && position < args.size()) value = args[position++];
  if (!value) return fail({FlagFault::Kind::missingValue, word, name, {}, {}});

  // Why the value was refused, or nothing when it was taken.
  MaybeError refused =
      std::visit(Overloaded{
                     [&](std::string* text) -> MaybeError {
                       *text = *value;
                       return std::nullopt;
                     },
                     [&](std::chrono::nanoseconds* duration) -> MaybeError {
                       // As with booleans, a refused duration leaves zero in the target, not the
                       // default.
                       const DurationParse parsed = parseDuration(*value);
                       *duration = parsed.value.value_or(std::chrono::nanoseconds{0});
                       if (parsed.value) return std::nullopt;
                       return Error{std::string(kParseError)};
                     },
                     [&](const Func& func) { return func.set(*value); },
                     // Switches and boolean flags are handled above.
                     [](bool*) -> MaybeError { return Error{std::string(kParseError)}; },
                     [](const Switch&) -> MaybeError { return Error{std::string(kParseError)}; },
                 },
                 target);
  if (refused) {
    return fail({FlagFault::Kind::badValue, word, name, *value, std::move(refused->message)});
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
                     [](const Switch&) { return std::string_view(); },
                     [](const Func&) { return std::string_view("value"); },
                 },
                 flag.target);
  const UsageParts usageParts = unquoteUsage(flag.usage, kindWord);

  std::string line = "  -" + flagName;
  // Two spaces, a dash and a one-letter name make 4 characters, so the length test below holds
  // only if no value word was added here. "  -v" gets its help after a tab, "  -k string" on the
  // next line.
  if (!usageParts.valueName.empty()) line += " " + usageParts.valueName;
  // A one-letter switch keeps its help on the same line.
  line += line.size() <= 4 ? "\t" : "\n    \t";
  line += replaceAll(usageParts.text, "\n", "\n    \t");

  const bool isText = std::holds_alternative<std::string*>(flag.target);
  // Compared as text with defaultText, so each word must be spelled as the definition stores it: a
  // boolean false is "false", and a Func flag is defined with an empty default and so never shows
  // one.
  const std::string_view zeroText =
      std::visit(Overloaded{
                     [](std::string*) { return std::string_view(); },
                     [](std::chrono::nanoseconds*) { return std::string_view("0s"); },
                     [](bool*) { return std::string_view("false"); },
                     [](const Switch&) { return std::string_view("false"); },
                     [](const Func&) { return std::string_view(); },
                 },
                 flag.target);
  if (flag.defaultText != zeroText) {
    // Text defaults are quoted, so spaces at either end stay visible; durations and booleans are
    // shown bare.
    line += " (default " + (isText ? quoteGo(flag.defaultText) : flag.defaultText) + ")";
  }
  line += "\n";
  return line;
}

}  // namespace forgeloom
