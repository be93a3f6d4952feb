/*
 * Keeps one SERVICE_STATUS under a mutex and sends it whole to the service manager at each change
 * of state. attach comes first, since nothing is sent without a handle. A stop starts a thread
 * that raises the checkpoint every second, until stopped wakes and joins it and then sends the
 * final state.
 */
#include "service/service_status_win32.h"

#include <chrono>

namespace forgeloom {
namespace {

constexpr DWORD kStartWaitHint = 10'000;
// Each checkpoint promises the next within this time; one comes every second.
constexpr DWORD kStopWaitHint = 5'000;
constexpr auto kCheckpointEvery = std::chrono::seconds(1);

}  // namespace

// Only a process that ends without telling STOPPED gets here with the ticker still running.
ServiceStatusReporter::~ServiceStatusReporter() {
  if (ticker_.joinable()) ticker_.detach();
}

void ServiceStatusReporter::attach(SERVICE_STATUS_HANDLE handle) {
  const std::lock_guard lock(mu_);
  handle_ = handle;
  status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
}

void ServiceStatusReporter::startPending() {
  const std::lock_guard lock(mu_);
  status_.dwCurrentState = SERVICE_START_PENDING;
  status_.dwControlsAccepted = 0;
  status_.dwCheckPoint = 1;
  status_.dwWaitHint = kStartWaitHint;
  reportLocked();
}

void ServiceStatusReporter::running() {
  const std::lock_guard lock(mu_);
  if (status_.dwCurrentState != SERVICE_START_PENDING) return;  // a stop came first
  status_.dwCurrentState = SERVICE_RUNNING;
  status_.dwControlsAccepted =
      SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN | SERVICE_ACCEPT_SHUTDOWN;
  status_.dwCheckPoint = 0;
  status_.dwWaitHint = 0;
  reportLocked();
}

bool ServiceStatusReporter::stopPending() {
  const std::lock_guard lock(mu_);
  if (status_.dwCurrentState == SERVICE_STOP_PENDING || status_.dwCurrentState == SERVICE_STOPPED) {
    return false;
  }
  status_.dwCurrentState = SERVICE_STOP_PENDING;
  status_.dwControlsAccepted = 0;
  status_.dwCheckPoint = 1;
  status_.dwWaitHint = kStopWaitHint;
  reportLocked();
  // The new thread waits for mu_ until this call returns, so its first checkpoint, 2, follows the
  // 1 reported above.
  ticker_ = std::thread([this] { tickWhileStopping(); });
  return true;
}

void ServiceStatusReporter::stopped(int exitStatus) {
  std::thread ticker;
  {
    const std::lock_guard lock(mu_);
    if (status_.dwCurrentState == SERVICE_STOPPED || handle_ == nullptr) return;
    status_.dwCurrentState = SERVICE_STOPPED;
    status_.dwControlsAccepted = 0;
    status_.dwCheckPoint = 0;
    status_.dwWaitHint = 0;
    // Exit status 3, say, goes out as ERROR_SERVICE_SPECIFIC_ERROR with 3 in the next field, which
    // the manager reads only beside that code.
    status_.dwWin32ExitCode = exitStatus == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status_.dwServiceSpecificExitCode = static_cast<DWORD>(exitStatus);
    // Moved out under the lock but joined after it is released: the ticker needs mu_ to wake and
    // end, so a join in this block would deadlock.
    ticker = std::move(ticker_);
  }
  changed_.notify_all();
  if (ticker.joinable()) ticker.join();
  // Told last: once the manager reads STOPPED it may end the process.
  const std::lock_guard lock(mu_);
  reportLocked();
}

void ServiceStatusReporter::reportLocked() {
  if (handle_ != nullptr) SetServiceStatus(handle_, &status_);
}

void ServiceStatusReporter::tickWhileStopping() {
  std::unique_lock lock(mu_);
  // The state is tested with mu_ held, so once stopped has set STOPPED the ticker leaves without
  // another report.
  while (!changed_.wait_for(lock, kCheckpointEvery,
                            [&] { return status_.dwCurrentState != SERVICE_STOP_PENDING; })) {
    ++status_.dwCheckPoint;
    reportLocked();
  }
}

}  // namespace forgeloom
