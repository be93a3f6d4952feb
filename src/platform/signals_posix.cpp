#include <pthread.h>
#include <unistd.h>
#include <csignal>
#include <thread>

#include "platform/signals.h"

namespace forgeloom::platform {
namespace {

bool startedIgnoring(int signalNumber) {
  struct sigaction current {};
  return ::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void onTerminationRequest(std::function<void(int)> onStop) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // A closed terminal or an ended ssh session: without this the process would die of the
  // default action and leave its chain program, which runs in a process group of its own,
  // behind. Started under nohup, the operator asked to outlive the hangup; a blocked signal is
  // still delivered to sigwait even when ignored, so it must stay out of the set.
  if (!startedIgnoring(SIGHUP)) sigaddset(&set, SIGHUP);
  // Blocked here, before other threads exist, so only the watcher below ever sees them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, onStop = std::move(onStop)] {
    int signalNumber = 0;
    while (sigwait(&set, &signalNumber) != 0) {
    }
    onStop(signalNumber);
  }).detach();
}

// The watcher thread above takes it as it takes an operator's SIGTERM.
void requestStop() {
  ::kill(::getpid(), SIGTERM);
}

void ignoreBrokenPipes() {
  // Console writes already ignore their errors; the chain program gets SIG_DFL back through
  // its spawn attributes.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

void exitForSignal(int signalNumber) {
  ::_exit(128 + signalNumber);
}

}  // namespace forgeloom::platform
