#pragma once
// Whether a state file's text can be the state it stores.

#include <string>
#include <string_view>

namespace forgeloom {

// Why bytes cannot be a stored record: Go's syntax error. Empty text when they can: a blank file
// holds nothing to keep; a valid document of another kind (null, a list, a number) reads as the
// defaults, as decoding it into the record sets nothing; and a value of the wrong kind inside
// the object still lets the others load.
std::string unusableRecordReason(std::string_view bytes);

}  // namespace forgeloom
