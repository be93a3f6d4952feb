#pragma once
// The entry point of the test programs: utf8Main gets its arguments as UTF-8 on every system.
// On Windows they are the wide arguments the C runtime split from the command line, so a test
// sees exactly what the runtime's quoting rules gave the program (link with -municode).
// Include this in exactly one file of a program.

int utf8Main(int argc, char** argv);

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

extern "C" int wmain(int argc, wchar_t** wideArgv) {
  // Output is compared byte for byte with Linux: no CRLF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wideArgv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string word(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wideArgv[i], -1, word.data(), size, nullptr, nullptr);
    word.resize(word.size() - 1);  // the terminating null
    words.push_back(word);
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return utf8Main(argc, argv.data());
}
#else
int main(int argc, char** argv) {
  return utf8Main(argc, argv);
}
#endif
