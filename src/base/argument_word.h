#pragma once
// Whether a value may be handed to the chain program as one argument word.
//
// The chain program reads its arguments with a flag parser, so a value that begins with "-"
// would be read there as a flag: a stake of "--home=/etc" would move the keyring, an order id of
// "--yes" would sign. A NUL ends the word where the operating system copies it, so the program
// would get a shorter value than the one we meant ("7\0" "9" commits to order 7). Neither is
// ever passed on. The values an operator sets (stake, fees, node, chain id, key name, home) are
// kept free of every other control character as well: none belongs in an amount, a name, an
// address or a path, and one there is a typo or an attack. A value the chain gives (an order id
// from the listing, a transaction hash) passes with any other character unchanged: it is the
// chain's own. (The worker address, which the chain prints, is held to the operator's rule: see
// energy/worker_address.cpp.)
//
// An empty value passes: it is passed on as an empty word, which no parser reads as a flag.

#include <optional>
#include <string>
#include <string_view>

namespace forgeloom {

enum class ArgumentSource {
  fromChain,    // refused: a leading "-" or a NUL
  fromOperator  // refused as well: any other control character (C0, DEL, C1)
};

// Why the value may not be an argument word ("begins with \"-\" and would be read as a flag by
// the chain program"), or nothing when it may.
std::optional<std::string> argumentFault(std::string_view value, ArgumentSource source);

// The message for a value that may not be passed on, naming it: `name` "value" fault; not passed
// on. The value is quoted with escapes, so a control character in it cannot forge a line.
std::string refusedArgumentText(std::string_view name, std::string_view value,
                                std::string_view fault);

}  // namespace forgeloom
