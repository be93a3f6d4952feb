#pragma once
// A handle of the service manager or of one service, closed when it goes.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "platform/wide_text_win32.h"

namespace forgeloom {

class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle = nullptr) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;

  SC_HANDLE get() const { return handle_; }
  // Closes the handle held and takes `handle` in its place.
  void reset(SC_HANDLE handle) {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
    handle_ = handle;
  }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// The text for a refusal of the service manager, saying what to do when it is the missing
// administrator rights.
inline std::string serviceManagerError(const std::string& what, DWORD code) {
  if (code == ERROR_ACCESS_DENIED) {
    return what + ": access denied; installing and removing a service needs administrator " +
           "rights: open a console with \"Run as administrator\" and give the same command there";
  }
  return what + ": " + platform::systemErrorText(code);
}

}  // namespace forgeloom
