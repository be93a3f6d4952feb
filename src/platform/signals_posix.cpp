#include <pthread.h>
#include <unistd.h>
#include <csignal>
#include <thread>

#include "platform/signals.h"

namespace forgeloom::platform {

void onTerminationRequest(std::function<void(int)> onStop) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocked here, before other threads exist, so only the watcher below ever sees them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, onStop = std::move(onStop)] {
    int signalNumber = 0;
    while (sigwait(&set, &signalNumber) != 0) {
    }
    onStop(signalNumber);
  }).detach();
}

void exitForSignal(int signalNumber) {
  ::_exit(128 + signalNumber);
}

}  // namespace forgeloom::platform
