#pragma once
// Double-quoted text with backslash escapes, the form that %q gives a text in our messages.

#include <string>
#include <string_view>

namespace forgeloom {

// Whether a rune is shown as itself inside quotes: letters, marks, numbers, punctuation,
// symbols and the ASCII space.
bool isPrintRune(char32_t rune);

// `text` between double quotes. Quotes and backslashes get a backslash; \a \b \f \n \r \t \v
// use their short forms; other ASCII controls and every invalid UTF-8 byte become \xhh;
// other non-printable runes become \uhhhh or \Uhhhhhhhh; printable runes stay UTF-8.
std::string quoteGo(std::string_view text);

}  // namespace forgeloom
