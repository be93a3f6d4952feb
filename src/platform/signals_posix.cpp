#include <pthread.h>
#include <unistd.h>
#include <csignal>
#include <mutex>
#include <thread>

#include "platform/signals.h"

namespace forgeloom::platform {
namespace {

bool startedIgnoring(int signalNumber) {
  struct sigaction current {};
  return ::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

std::function<void(const TerminationRequest&)>& stopHandler() {
  static std::function<void(const TerminationRequest&)> handler;
  return handler;
}

// Requests are handed on one at a time, whether from the watcher or from requestStop.
std::mutex& handlerMu() {
  static std::mutex mu;
  return mu;
}

void deliver(int signalNumber) {
  const std::lock_guard<std::mutex> lock(handlerMu());
  // Ctrl-\ asks for an end at once: it is never a graceful stop.
  if (stopHandler()) stopHandler()({signalNumber, signalNumber == SIGQUIT});
}

}  // namespace

void onTerminationRequest(std::function<void(const TerminationRequest&)> onStop) {
  stopHandler() = std::move(onStop);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // A closed terminal or an ended ssh session: without this the process would die of the
  // default action and leave its chain program, which runs in a process group of its own,
  // behind. Started under nohup, the operator asked to outlive the hangup; a blocked signal is
  // still delivered to sigwait even when ignored, so it must stay out of the set.
  if (!startedIgnoring(SIGHUP)) sigaddset(&set, SIGHUP);
  // Ctrl-\ would end the process by the default action and leave the chain program behind just
  // as well; a shell starts background jobs ignoring it, and that stays so.
  if (!startedIgnoring(SIGQUIT)) sigaddset(&set, SIGQUIT);
  // Blocked here, before other threads exist, so only the watcher below ever sees them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int signalNumber = 0;
      if (sigwait(&set, &signalNumber) == 0) deliver(signalNumber);
    }
  }).detach();
}

void requestStop() {
  deliver(SIGTERM);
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
