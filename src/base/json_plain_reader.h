#pragma once
// The fast path of the JSON reader: plain JSON as chain programs print it.

#include <string_view>

#include "base/json_binder.h"

namespace forgeloom::json_detail {

// Reads text into the binder when the whole text is one plain value (objects, lists, strings of
// printable ASCII without escapes, true, false, null, at a modest depth; white space around it
// allowed) and gives true. Gives false at the first thing outside that subset, with part of the
// text bound: the caller then reads the text again from the start into a fresh target.
bool readPlainJson(std::string_view text, Binder& binder);

}  // namespace forgeloom::json_detail
