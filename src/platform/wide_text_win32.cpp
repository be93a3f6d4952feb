/*
 * Converts text between UTF-8 and UTF-16 for Windows calls, and turns a system error code into a
 * readable message. That message is fetched as UTF-16 and goes through narrow at the end.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <climits>

#include "platform/wide_text_win32.h"

#include "base/utf8.h"

namespace forgeloom::platform {

std::wstring widen(std::string_view utf8) {
  // MultiByteToWideChar rejects a length of 0 and takes it as an int, so empty and oversized input
  // both give an empty string.
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf8.size());
  // Without a buffer the call only measures; with an explicit size no terminator is counted.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

// The one conversion of UTF-16 to UTF-8 in the program, shared with the portable code that
// reads a tool's UTF-16 output.
std::string narrow(std::wstring_view utf16) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return utf8FromUtf16(
      std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

std::string systemErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message;
  if (length > 0 && buffer != nullptr) message.assign(buffer, length);
  // FormatMessageW allocated the buffer, so it is freed once copied; null is accepted.
  LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) return "error " + std::to_string(code);
  return narrow(message);
}

}  // namespace forgeloom::platform
