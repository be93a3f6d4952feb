#pragma once
// What the service tells the service manager about its state. While a stop is under way the
// checkpoint rises every second with a wait hint, so the manager keeps waiting for as long as
// the worker takes to end; STOPPED is told once, with the worker's exit status.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace forgeloom {

class ServiceStatusReporter {
 public:
  ServiceStatusReporter() = default;
  ~ServiceStatusReporter();
  ServiceStatusReporter(const ServiceStatusReporter&) = delete;
  ServiceStatusReporter& operator=(const ServiceStatusReporter&) = delete;

  void attach(SERVICE_STATUS_HANDLE handle);
  void startPending();
  void running();
  // The first call moves to STOP_PENDING and starts the rising checkpoints; true then, false
  // on later calls (and once stopped).
  bool stopPending();
  // STOPPED with exit status 0, or the service-specific status `exitStatus`; later calls do
  // nothing.
  void stopped(int exitStatus);

 private:
  void reportLocked();
  void tickWhileStopping();

  std::mutex mu_;
  std::condition_variable changed_;
  SERVICE_STATUS_HANDLE handle_ = nullptr;  // under mu_
  SERVICE_STATUS status_{};                 // under mu_
  std::thread ticker_;                      // started by stopPending, joined by stopped
};

}  // namespace forgeloom
