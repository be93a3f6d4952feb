#pragma once
// The program works in UTF-8; Windows speaks UTF-16. These convert at that edge.

#include <string>
#include <string_view>

namespace forgeloom::platform {

// Invalid UTF-8 becomes U+FFFD rather than failing: a path or argument is passed on as well as
// it can be, and the system then reports what it cannot find.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message for an error code from GetLastError, in UTF-8, without the trailing
// line break and full stop ("The system cannot find the path specified").
std::string systemErrorText(unsigned long code);

}  // namespace forgeloom::platform
