#pragma once
// A runnerFunc for unit tests: records every call's words and answers with a scripted reply. A
// fake reads a command by its words, as the chain program would.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "chain/runner.h"

namespace forgeloom::testing {

using Words = std::vector<std::string>;

class FakeRunner {
 public:
  // Answers every call; the default succeeds with empty output.
  std::function<RunOutput(const Words&)> reply = [](const Words&) { return RunOutput{}; };

  runnerFunc runner() {
    return [this](const ChainCommand& command) {
      {
        std::lock_guard lock(mu_);
        calls_.push_back(command.words());
      }
      return reply(command.words());
    };
  }

  std::vector<Words> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // Calls whose first words are `prefix`.
  std::vector<Words> callsStartingWith(const Words& prefix) const {
    std::vector<Words> matching;
    for (const Words& call : calls()) {
      if (call.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), call.begin())) {
        matching.push_back(call);
      }
    }
    return matching;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Words> calls_;
};

inline RunOutput succeeded(std::string output) {
  return RunOutput{std::move(output), {}, {}};
}
inline RunOutput failed(std::string output, std::string message) {
  return RunOutput{std::move(output), Error{std::move(message)}, {}};
}

// A runner that answers by the command's words alone.
inline runnerFunc byWords(std::function<RunOutput(const Words&)> answer) {
  return
      [answer = std::move(answer)](const ChainCommand& command) { return answer(command.words()); };
}

// A chain that gives the worker's address and answers every other run with an empty record.
inline RunOutput addressOnlyReply(const Words& words) {
  if (words[0] == "keys") return succeeded("velmora1worker\n");
  return succeeded("{}");
}
inline const runnerFunc kAddressOnlyChain = byWords(addressOnlyReply);

}  // namespace forgeloom::testing
