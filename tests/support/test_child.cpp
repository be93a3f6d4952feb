// A small program the unit tests and benchmarks start as a child process.
//   test_child print TEXT        writes TEXT to stdout
//   test_child args              writes each argument after "args" on its own line, as "[ARG]"
//   test_child exit N            exits with status N (decimal, or hexadecimal after 0x)
//   test_child stdin             writes the number of bytes read from stdin
//   test_child stderr TEXT       writes TEXT to stderr only
//   test_child big N             writes N bytes of 'x' to stdout
//   test_child count N           writes the lines "[0]" to "[N-1]"
//   test_child sleep MS          sleeps MS milliseconds, then exits 0
//   test_child signal N          raises signal N (POSIX)
//   test_child broken-pipe       writes to a pipe whose reader is gone: dies of SIGPIPE unless
//                                that is ignored, then exits 0 (POSIX)
//   test_child hang-closed MS    closes stdout, then sleeps MS milliseconds
//   test_child print-sleep TEXT MS  writes TEXT to stdout at once, then sleeps MS milliseconds
//   test_child grandchild MS     starts "test_child sleep MS" as its own child, writes that
//                                child's process id, then waits for it (Windows)
// Started under the name "velmorad" (a link or copy in a test's PATH directory), it stands in
// for the chain program instead: it writes $VELMORAD_STUB_OUTPUT (or the content of the file
// named by $VELMORAD_STUB_OUTPUT_FILE), or without either each argument as "[ARG]" lines, then
// $VELMORAD_STUB_ERROR on stderr if set, sleeps $VELMORAD_STUB_SLEEP_MS milliseconds if set, and
// exits with $VELMORAD_STUB_EXIT (default 0).
// Started under the name "wmic", it stands in for a broken management tool: it writes a heading
// and a line that either of its parsers would read, then exits with status 1.
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "support/utf8_main.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// Stands in for a wrapper that runs the real program without replacing itself, so the program
// is a grandchild of whoever started the wrapper.
int startGrandchild(const char* sleepMs) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 4;
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep ";
  for (const char* c = sleepMs; *c != '\0'; ++c) line += static_cast<wchar_t>(*c);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    return 5;
  }
  CloseHandle(info.hThread);
  std::printf("%lu\n", static_cast<unsigned long>(info.dwProcessId));
  std::fflush(stdout);
  WaitForSingleObject(info.hProcess, INFINITE);
  CloseHandle(info.hProcess);
  return 0;
}
#endif

int chainStub(int argc, char** argv) {
  if (const char* output = std::getenv("VELMORAD_STUB_OUTPUT")) {
    std::fputs(output, stdout);
  } else if (const char* path = std::getenv("VELMORAD_STUB_OUTPUT_FILE")) {
    std::ifstream file(path, std::ios::binary);
    std::cout << file.rdbuf();
  } else {
    for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
  }
  if (const char* error = std::getenv("VELMORAD_STUB_ERROR")) {
    std::fflush(stdout);
    std::fputs(error, stderr);
  }
  if (const char* sleepMs = std::getenv("VELMORAD_STUB_SLEEP_MS")) {
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(sleepMs)));
  }
  const char* status = std::getenv("VELMORAD_STUB_EXIT");
  return status != nullptr ? std::atoi(status) : 0;
}

// The program's own name without folder and, on Windows, without ".exe".
std::string programName(const char* argv0) {
  std::string name = argv0;
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.size() > 4) {
    std::string extension = name.substr(name.size() - 4);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".exe") name.resize(name.size() - 4);
  }
  return name;
}

}  // namespace

int utf8Main(int argc, char** argv) {
  if (programName(argv[0]) == "velmorad") return chainStub(argc, argv);
  if (programName(argv[0]) == "wmic") {
    std::fputs("Heading\nstand-in 1 2\n", stdout);
    return 1;
  }
  if (argc < 2) return 0;
  const std::string mode = argv[1];
  if (mode == "print" && argc > 2) {
    std::fputs(argv[2], stdout);
  } else if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::printf("[%s]\n", argv[i]);
  } else if (mode == "exit" && argc > 2) {
    return static_cast<int>(std::strtoul(argv[2], nullptr, 0));
  } else if (mode == "stdin") {
    char buffer[4096];
    long total = 0;
    for (;;) {
      const std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
      if (n == 0) break;
      total += static_cast<long>(n);
    }
    std::printf("%ld", total);
  } else if (mode == "stderr" && argc > 2) {
    std::fputs(argv[2], stderr);
  } else if (mode == "big" && argc > 2) {
    std::string chunk(65536, 'x');
    long long left = std::atoll(argv[2]);
    while (left > 0) {
      const size_t n = left < 65536 ? static_cast<size_t>(left) : chunk.size();
      if (std::fwrite(chunk.data(), 1, n, stdout) != n) return 3;
      left -= static_cast<long long>(n);
    }
  } else if (mode == "count" && argc > 2) {
    std::string lines;
    for (long i = 0, n = std::atol(argv[2]); i < n; ++i) {
      lines += '[';
      lines += std::to_string(i);
      lines += "]\n";
    }
    std::fwrite(lines.data(), 1, lines.size(), stdout);
  } else if (mode == "sleep" && argc > 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
  } else if (mode == "signal" && argc > 2) {
    std::fflush(stdout);
    std::raise(std::atoi(argv[2]));
#ifndef _WIN32
  } else if (mode == "broken-pipe") {
    int fds[2];
    if (::pipe(fds) != 0) return 4;
    ::close(fds[0]);
    return ::write(fds[1], "x", 1) < 0 ? 0 : 5;
#endif
  } else if (mode == "print-sleep" && argc > 3) {
    std::fputs(argv[2], stdout);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[3])));
#ifdef _WIN32
  } else if (mode == "grandchild" && argc > 2) {
    return startGrandchild(argv[2]);
#endif
  } else if (mode == "hang-closed" && argc > 2) {
    std::fclose(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
  }
  return 0;
}
