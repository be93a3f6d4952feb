#pragma once
// The repair that lets Boost's parser read text Go reads: lone surrogate escapes.

#include <string>
#include <string_view>

namespace forgeloom::json_detail {

// Boost refuses \u escapes of lone surrogates, which Go reads as U+FFFD. The same text with
// each lone one written as \ufffd (same length) reads the same way in both. Gives an empty
// text when there is nothing to replace.
std::string replaceLoneSurrogates(std::string_view data);

}  // namespace forgeloom::json_detail
