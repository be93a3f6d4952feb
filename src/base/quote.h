#pragma once
// Quoted text with backslash escapes, the form that %q gives a text or a rune in our messages.
// The one quoter of the program: the line escaper and the JSON syntax errors use its escapes.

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

// `rune` between single quotes with the escapes of quoteGo; the single quote gets a backslash,
// the double quote does not.
std::string quoteRune(char32_t rune);

// The escape of a rune that is not shown as itself: \a \b \f \n \r \t \v, \xhh for the other
// ASCII controls, \uhhhh or \Uhhhhhhhh for the rest.
void appendEscapedRune(std::string& out, char32_t rune);

// \xhh: a byte that begins no valid UTF-8 sequence.
void appendByteEscape(std::string& out, unsigned char byte);

}  // namespace forgeloom
