/*
 * Turns the words of a command line into positional words and named flags, and checks the form of
 * single values. parseInvocation recognises flags by two fixed tables, one of switches and one of
 * flags that carry a value, and stops at the first word it cannot place. onlyFlags then narrows
 * the known flags to those one command takes. The lookups scan the flags in the order given, and
 * the checks look at the text alone, so none of this needs the chain state.
 */
#include "invocation.h"

#include <algorithm>
#include <array>

#include "base/quote.h"

namespace forgeloom::sim {
namespace {

constexpr std::array<std::string_view, 5> kSwitches = {"yes", "address", "force", "count-total",
                                                       "reverse"};
// The array size has to match the list: a spare slot would hold an empty name, and the bare word
// "--" would then pass as a value flag.
constexpr std::array<std::string_view, 28> kValueFlags = {
    "limit",       "offset",       "page-key",      "page-limit",     "keyring-backend",
    "home",        "node",         "chain-id",      "output",         "gas",
    "from",        "fees",         "key",           "seed",           "block-time",
    "order-every", "verify-after", "pay-after",     "commit-timeout", "prune-after",
    "max-open",    "zk-share",     "rival-share",   "fail",           "slow",
    "slow-time",   "worker-state", "initial-orders"};

bool isSwitch(std::string_view name) {
  return std::find(kSwitches.begin(), kSwitches.end(), name) != kSwitches.end();
}
bool isValueFlag(std::string_view name) {
  return std::find(kValueFlags.begin(), kValueFlags.end(), name) != kValueFlags.end();
}

bool allDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool Invocation::has(std::string_view name) const {
  return std::any_of(flags.begin(), flags.end(), [&](const auto& f) { return f.first == name; });
}

std::string Invocation::value(std::string_view name) const {
  std::string last;
  for (const auto& [flag, value] : flags) {
    if (flag == name) last = value;
  }
  return last;
}

std::vector<std::string> Invocation::values(std::string_view name) const {
  std::vector<std::string> all;
  for (const auto& [flag, value] : flags) {
    if (flag == name) all.push_back(value);
  }
  return all;
}

ParsedInvocation parseInvocation(const std::vector<std::string>& args) {
  ParsedInvocation parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // An empty word or a lone "-" counts as positional; anything longer that starts with a dash
    // has to be a known flag.
    if (word.size() < 2 || word[0] != '-') {
      parsed.invocation.words.push_back(word);
      continue;
    }
    const std::size_t dashes = word.rfind("--", 0) == 0 ? 2 : 1;
    std::string name = word.substr(dashes);
    std::optional<std::string> inlineValue;
    // Only the first '=' splits: "--key=a=b" gives the name "key" and the value "a=b".
    if (const std::size_t eq = name.find('='); eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    if (isSwitch(name)) {
      // "--yes=true" means the same as "--yes". Either way the stored value is empty, so a switch
      // has to be asked for with has(), not value().
      if (inlineValue && *inlineValue != "true") {
        parsed.error = makeError("flag --" + name + " takes no value");
        return parsed;
      }
      parsed.invocation.flags.emplace_back(name, "");
    } else if (isValueFlag(name)) {
      if (!inlineValue) {
        if (i + 1 >= args.size()) {
          parsed.error = makeError("flag needs an argument: --" + name);
          return parsed;
        }
        // The next word is taken whatever it looks like: "--from --yes" stores "--yes" as the
        // value of from and sets no switch.
        inlineValue = args[++i];
      }
      parsed.invocation.flags.emplace_back(name, *inlineValue);
    } else {
      parsed.error = makeError("unknown flag: " + quoteGo(word));
      return parsed;
    }
  }
  return parsed;
}

MaybeError onlyFlags(const Invocation& invocation,
                     std::initializer_list<std::string_view> allowed) {
  for (const auto& [name, value] : invocation.flags) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      return makeError("unknown flag for this command: --" + name);
    }
  }
  return std::nullopt;
}

MaybeError checkOrderId(const std::string& id) {
  if (allDigits(id)) return std::nullopt;
  return makeError("invalid order id " + quoteGo(id) + ": want decimal digits");
}

MaybeError checkCoin(const std::string& what, const std::string& coin) {
  const auto denom =
      std::find_if(coin.begin(), coin.end(), [](char c) { return c < '0' || c > '9'; });
  const bool amountOk = denom != coin.begin();
  // For "2000nulox" denom points at the 'n', with four digits before it and five characters from
  // it on. For "2000" it is the end of the text, and the length test has to come first so that
  // *denom is not read there.
  const bool denomOk = coin.end() - denom >= 3 && *denom >= 'a' && *denom <= 'z' &&
                       std::all_of(denom, coin.end(), [](char c) {
                         return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/';
                       });
  if (amountOk && denomOk) return std::nullopt;
  return makeError("invalid " + what + " " + quoteGo(coin) +
                   ": want an amount followed by a denomination, such as 2000nulox");
}

MaybeError checkHex64(const std::string& what, const std::string& text) {
  const bool ok = text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
                    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                  });
  if (ok) return std::nullopt;
  return makeError("invalid " + what + " " + quoteGo(text) +
                   ": want 64 lower-case hexadecimal characters");
}

MaybeError checkAddress(const std::string& address) {
  // The prefix is 8 characters long, so at least one more has to follow; the rest of the address
  // is not examined.
  if (address.size() > 8 && address.rfind("velmora1", 0) == 0) return std::nullopt;
  return makeError("invalid address " + quoteGo(address) + ": want velmora1...");
}

MaybeError checkPositiveInteger(const std::string& what, const std::string& text) {
  // The digits are not converted, so a long number cannot overflow: "007" passes, "000" does not.
  if (allDigits(text) && text.find_first_not_of('0') != std::string::npos) return std::nullopt;
  return makeError("invalid " + what + " " + quoteGo(text) + ": want a positive integer");
}

}  // namespace forgeloom::sim
