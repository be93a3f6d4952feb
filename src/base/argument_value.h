#pragma once
// The values an operator sets that the chain program is handed as argument words (home, node,
// chain id, worker key name, stake, fees), each a type of its own, checked once as it enters:
// from a flag, the settings file or a settings update. The runner, the order cycle and the energy
// sweep take these types and check nothing again.
//
// A value enters as it was given (a banner and the status show it as it stands), so a refused one
// is kept too, with why: the step that would pass it on fails with that error and nothing else
// does (a listing carries no home, so a bad home fails the commit, not the listing).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/argument_word.h"
#include "base/error.h"

namespace forgeloom {

// A value that passed the operator's rule of base/argument_word.h. Only `check` makes one.
template <class Kind>
class ArgumentValue {
 public:
  static constexpr std::string_view name = Kind::name;

  // The value, or why it may not be passed on (the fault alone, without the value's name).
  static std::variant<ArgumentValue, std::string> check(std::string text) {
    if (std::optional<std::string> fault = argumentFault(text, ArgumentSource::fromOperator)) {
      return std::move(*fault);
    }
    return ArgumentValue(std::move(text));
  }

  const std::string& word() const { return word_; }
  bool operator==(const ArgumentValue&) const = default;

 private:
  explicit ArgumentValue(std::string word) : word_(std::move(word)) {}
  std::string word_;
};

// Each kind names its value in the messages.
struct HomeKind {
  static constexpr std::string_view name = "home";
};
struct NodeKind {
  static constexpr std::string_view name = "node";
};
struct ChainIdKind {
  static constexpr std::string_view name = "chain id";
};
struct KeyNameKind {
  static constexpr std::string_view name = "worker key name";
};
struct StakeKind {
  static constexpr std::string_view name = "stake";
};
struct FeesKind {
  static constexpr std::string_view name = "fees";
};

using Home = ArgumentValue<HomeKind>;
using NodeAddress = ArgumentValue<NodeKind>;
using ChainId = ArgumentValue<ChainIdKind>;
using KeyName = ArgumentValue<KeyNameKind>;
using Stake = ArgumentValue<StakeKind>;
using Fees = ArgumentValue<FeesKind>;

// A setting as it entered: the value it passed as, or the text it was given with and why it was
// refused. Making one is checking it, so the conversion from text is implicit: wherever a text
// becomes a setting, it is checked there, once.
template <class Value>
class Checked {
 public:
  Checked() : Checked(std::string()) {}
  Checked(std::string text) : state_(check(std::move(text))) {}  // NOLINT: checked as it enters
  Checked(const char* text) : Checked(std::string(text)) {}      // NOLINT: as above

  // The value, or null when it was refused.
  const Value* value() const { return std::get_if<Value>(&state_); }
  // As given, for what shows it (a banner, the status); never an argument word by itself.
  const std::string& text() const {
    if (const Value* accepted = value()) return accepted->word();
    return std::get<Refused>(state_).text;
  }
  // Why it may not be passed on, without its name, or null when it may.
  const std::string* fault() const {
    const Refused* refused = std::get_if<Refused>(&state_);
    return refused ? &refused->fault : nullptr;
  }
  // The error of the step that would pass it on: `name` "text" fault; not passed on.
  MaybeError refusal() const {
    const std::string* why = fault();
    if (why == nullptr) return std::nullopt;
    return Error{refusedArgumentText(Value::name, text(), *why)};
  }

  bool operator==(const Checked&) const = default;

 private:
  struct Refused {
    std::string text;
    std::string fault;
    bool operator==(const Refused&) const = default;
  };
  using State = std::variant<Value, Refused>;

  static State check(std::string text) {
    auto checked = Value::check(text);
    if (auto* accepted = std::get_if<Value>(&checked)) return std::move(*accepted);
    return Refused{std::move(text), std::move(std::get<std::string>(checked))};
  }

  State state_;
};

}  // namespace forgeloom
