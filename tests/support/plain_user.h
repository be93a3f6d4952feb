#pragma once
// Runs a check as a user whom permission bits stop. The tests may run as root, whom no
// permission bit stops: then the check runs in a child process that has dropped to "nobody"
// (files and folders the test made are another user's to it). Otherwise it runs here.
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace forgeloom::testing {

// Gives check's result (0..124 for the child's sake); -1 when the child could not be made.
inline int asPlainUser(const std::function<int()>& check) {
  if (::geteuid() != 0) return check();
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
    ::_exit(check());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 125 ? -1 : WEXITSTATUS(status);
}

}  // namespace forgeloom::testing
#endif
