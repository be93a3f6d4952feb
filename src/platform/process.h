#pragma once
// Child processes: find a program through PATH and run it with an argument list, its
// standard output captured, its standard input and (unless asked for) its standard error on the
// null device, and
// every run bounded in time.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace forgeloom::platform {

struct ExecutableLookup {
  std::string path;  // absolute path of the program; empty when not found
  MaybeError error;  // absent when found
};

// Looks the program up in the directories of PATH, in order. Empty and relative entries are
// skipped, so nothing is ever found through the working directory. An unset or empty PATH
// finds nothing: silently falling back to a built-in list could run a different program than
// the operator's own shell would. A name that contains a slash is not searched: an absolute
// one is taken as it stands, a relative one is refused.
ExecutableLookup findExecutable(std::string_view name);

// How a run's child ended. Decisions read the kind and the code; the text is for messages only.
struct ProcessOutcome {
  enum class Kind {
    notStarted,  // the program was not found, its arguments were refused, or it did not start
    exited,      // it ended by itself with exit status `code`
    signalled,   // a signal ended it (not this run's own kill): its number is `code`
    killed,      // this run killed it: at the time limit, or for an output too large or unreadable
    unknown,     // it started and ended, but how could not be read
  };
  Kind kind = Kind::notStarted;
  std::uint32_t code = 0;
  // "exit status 1", "signal: killed" (and a killed child's own end, as the system tells it);
  // empty when it never started or its end is unknown.
  std::string text;

  bool started() const { return kind != Kind::notStarted; }
  bool exitedWithZero() const { return kind == Kind::exited && code == 0; }
};

// A child that exited by itself with the status, its text exitStatusText(status).
ProcessOutcome exitedWith(std::uint32_t status);

struct ProcessResult {
  std::string output;       // standard output read so far, also on every failure
  std::string errorOutput;  // standard error, with StandardError::apart only
  ProcessOutcome outcome;   // how the child ended
  MaybeError error;         // absent only when the child ran and exited with status 0
};

// Runs the program found by findExecutable(name) with args (argv[0] is name) and waits for
// it. On expiry of timeLimit the child is killed and the run fails with a message naming the
// limit; a zero or negative limit means no limit. The output is capped at kMaxOutputBytes: a
// child that prints more is killed, and the run fails with outputTooLargeText() and keeps the
// first kMaxOutputBytes. While it is read, an output never holds more than twice the cap.
// expectedOutputBytes only sizes the first reservation of the output: a good guess (say, the
// size of the previous output of the same command) lets a large output be read straight into
// place without regrowth; any guess, or none, gives the same result. An argument holding a NUL
// would reach the child cut short at it: such a run fails with argumentsCutShort's error and
// nothing is started. With StandardError::apart the child's standard error is kept as well, in
// errorOutput (its first kMaxErrorOutputBytes), never mixed into the output: a warning the child
// prints there cannot spoil the reply it prints on standard output.
enum class StandardError { discarded, apart };
ProcessResult runProcess(std::string_view name, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeLimit, std::size_t expectedOutputBytes = 0,
                         StandardError standardError = StandardError::discarded);

// A listing of a million orders is about 235 MB; a chain program that prints without end must
// not take the machine's memory with it.
inline constexpr std::size_t kMaxOutputBytes = std::size_t{256} << 20;
// A chain program's standard error holds a message or a warning: the rest is not kept.
inline constexpr std::size_t kMaxErrorOutputBytes = std::size_t{64} << 10;

// "output larger than 256 MiB"
std::string outputTooLargeText();

// For a process that is about to end (Ctrl-C, SIGTERM, a hangup): keeps any further child from
// starting and kills every child that runProcess is waiting for, however many there are, with
// whatever each started, so no chain program is left behind. On Linux that is every process
// below this one, even one a chain program started in a session of its own, or left behind when
// it ended (the process is their subreaper from its first run on; an orphan that ends by itself
// is reaped after a later run). On Windows every child is in a job that ends with the process.
// Call it from an ordinary thread (not a signal handler), then end the process.
void killRunningChildren();

// The refusal of an argument list that the system would pass on cut short (an argument holding
// a NUL), naming the first such argument by its position; nothing when every argument passes.
MaybeError argumentsCutShort(std::string_view program, const std::vector<std::string>& args);

// What runProcess starts for name and args: argumentsCutShort's refusal first, then
// findExecutable(name).
ExecutableLookup programToStart(std::string_view name, const std::vector<std::string>& args);

// "exit status N", or for a status of 65536 and more (Windows status codes such as
// 0xc0000005) "exit status 0x" with lower-case hexadecimal.
std::string exitStatusText(std::uint32_t status);

// A duration in the compact notation of the time limit message: "300ms", "1.5s", "2m0s".
std::string durationText(std::chrono::milliseconds duration);

// The name between double quotes, with backslash escapes, as in "exec: %q: ..." messages.
std::string quotedName(std::string_view name);

}  // namespace forgeloom::platform
