#pragma once
// Test fixtures for child-process tests: a temporary absolute directory, and PATH (or the
// working directory) replaced for the life of a scope.

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace forgeloom::testing {

// The name a program file gets on this system ("velmorad" -> "velmorad.exe" on Windows).
inline std::string programFileName(const std::string& name) {
#ifdef _WIN32
  return name + ".exe";
#else
  return name;
#endif
}

// A program's location known at build time, as this system spells it. The Windows build is
// made on Linux and runs under Wine, whose drive Z: is the Linux root.
inline std::string hostPath(const std::string& path) {
#ifdef _WIN32
  if (path.empty() || path.front() != '/') return path;
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
#else
  return path;
#endif
}

// The separator between PATH entries.
inline constexpr char kPathListSeparator =
#ifdef _WIN32
    ';';
#else
    ':';
#endif

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int tries = 0; tries < 100 && path_.empty(); ++tries) {
      const std::filesystem::path candidate = base / ("forgeloom-" + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

  // Makes target runnable in this directory under name (a link on POSIX; on Windows, where
  // links need privileges, a copy named name.exe).
  std::filesystem::path link(const std::string& name, const std::string& target) const {
    const std::filesystem::path linkPath = path_ / programFileName(name);
#ifdef _WIN32
    std::filesystem::copy_file(hostPath(target), linkPath);
#else
    std::filesystem::create_symlink(target, linkPath);
#endif
    return linkPath;
  }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  // Sets the variable, or removes it when value is empty.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    old_ = get(name);
    set(name, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { set(name_, old_); }

 private:
#ifdef _WIN32
  // The process environment itself, which children inherit and the PATH search reads; the C
  // runtime's copy is left alone. Names and values in the tests are ASCII.
  static std::optional<std::string> get(const char* name) {
    const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::string value(size, '\0');
    value.resize(GetEnvironmentVariableA(name, value.data(), size));
    return value;
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    SetEnvironmentVariableA(name, value ? value->c_str() : nullptr);
  }
#else
  static std::optional<std::string> get(const char* name) {
    if (const char* old = std::getenv(name)) return std::string(old);
    return std::nullopt;
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
#endif

  const char* name_;
  std::optional<std::string> old_;
};

class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::filesystem::path& path)
      : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;
  ~ScopedWorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
  }

 private:
  std::filesystem::path old_;
};

}  // namespace forgeloom::testing
