#pragma once
// The words of one run of the chain program: positional words, and "--name value" flags
// (also "--name=value"); switches such as --yes take no value.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace forgeloom::sim {

struct Invocation {
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> flags;  // in order, repeats kept

  bool has(std::string_view name) const;
  // The last value given, or empty.
  std::string value(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
};

struct ParsedInvocation {
  Invocation invocation;
  MaybeError error;
};

// Refuses a flag the simulator does not know and a value flag without its value.
ParsedInvocation parseInvocation(const std::vector<std::string>& args);

// An error naming the first flag that is not in `allowed`.
MaybeError onlyFlags(const Invocation& invocation, std::initializer_list<std::string_view> allowed);

// Value checks of the chain's command line, each an error naming the value when it fails.
MaybeError checkOrderId(const std::string& id);
MaybeError checkCoin(const std::string& what, const std::string& coin);
MaybeError checkHex64(const std::string& what, const std::string& text);
MaybeError checkAddress(const std::string& address);
MaybeError checkPositiveInteger(const std::string& what, const std::string& text);

}  // namespace forgeloom::sim
