#pragma once

#include <string>
#include <string_view>

namespace forgeloom {

// White space as Unicode defines it (ASCII blanks and line ends included).
bool isSpaceRune(char32_t rune);

// `text` without leading and trailing white space (ASCII and Unicode white space).
std::string trimSpace(std::string_view text);

}  // namespace forgeloom
