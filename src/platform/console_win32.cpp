#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/console.h"
#include "platform/console_win32.h"
#include "platform/wide_text_win32.h"

namespace forgeloom::platform {
namespace {

// Set at most once, before other threads start (see divertConsole), and read-only after.
ConsoleSink& divertedTo() {
  static ConsoleSink sink;
  return sink;
}

void writeToConsole(HANDLE console, std::string_view text) {
  // A console shows UTF-16 whatever its code page; UTF-8 written with WriteFile can be split
  // mid-character by older consoles.
  const std::wstring wide = widen(text);
  std::wstring_view rest(wide);
  while (!rest.empty()) {
    DWORD written = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 16 * 1024));
    if (!WriteConsoleW(console, rest.data(), size, &written, nullptr) || written == 0) return;
    rest.remove_prefix(written);
  }
}

void writeAll(DWORD which, std::string_view text) {
  if (divertedTo()) {
    divertedTo()(text, which == STD_ERROR_HANDLE);
    return;
  }
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    writeToConsole(handle, text);
    return;
  }
  // A pipe or a file gets the bytes as they are, a whole line in one write.
  while (!text.empty()) {
    DWORD written = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    if (!WriteFile(handle, text.data(), size, &written, nullptr)) return;
    text.remove_prefix(written);
  }
}

}  // namespace

void prepareConsole() {
  // Lines end in LF as on Linux, so the C runtime must not turn them into CRLF. The console's
  // code page is left alone: it belongs to the console, which the operator's shell keeps using
  // after we exit, and a console gets its text through the wide API above (the arrow, check
  // mark, ellipsis and hourglass show whatever the page), a pipe or file gets UTF-8 bytes.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // QuickEdit turns a click in the console window into a text selection, and while one is
  // shown every write to the console waits: the worker would stop mid-pass until someone pressed
  // a key. Only that mode is cleared (extended flags must be named for it to count); the
  // operator can turn it back on in the window's properties.
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) &&
      (mode & ENABLE_QUICK_EDIT_MODE) != 0) {
    SetConsoleMode(input, (mode & ~DWORD{ENABLE_QUICK_EDIT_MODE}) | ENABLE_EXTENDED_FLAGS);
  }
}

void divertConsole(ConsoleSink sink) {
  divertedTo() = std::move(sink);
}

std::vector<std::string> commandLineWords(int argc, char** argv) {
  // The runtime hands main its arguments in the ANSI code page, which loses every character
  // outside it; the wide command line has them all.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
  std::vector<std::string> words;
  for (int i = 1; i < count; ++i) words.push_back(narrow(wide[i]));
  LocalFree(wide);
  return words;
}

void writeStdout(std::string_view text) {
  writeAll(STD_OUTPUT_HANDLE, text);
}

void writeStderr(std::string_view text) {
  writeAll(STD_ERROR_HANDLE, text);
}

}  // namespace forgeloom::platform
