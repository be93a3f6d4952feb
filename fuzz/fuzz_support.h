#pragma once
// Small pieces the fuzz programs share: a named invariant check, and a scratch folder that the
// program works in for its whole run.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace forgeloom::fuzz {

// Stops the run with the broken invariant named, so a crash report says what went wrong.
inline void check(bool condition, const char* invariant) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", invariant);
  std::fflush(stderr);
  std::abort();
}

// A fresh folder, removed again when the program ends normally. Placed in memory (/dev/shm)
// when that exists: the state files are flushed to disk on every save, and on a real disk
// those flushes, not the code under test, would set the pace.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code ignored;
    const std::filesystem::path memory = "/dev/shm";
    const std::filesystem::path base = std::filesystem::is_directory(memory, ignored)
                                           ? memory
                                           : std::filesystem::temp_directory_path();
    std::random_device random;
    for (int tries = 0; tries < 100 && path_.empty(); ++tries) {
      const std::filesystem::path candidate = base / ("forgeloom-fuzz-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate, ignored)) path_ = candidate;
    }
    check(!path_.empty(), "a scratch folder can be made");
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// For code that works in the process's working directory: moves the process into a scratch
// folder for the whole run, called from LLVMFuzzerInitialize before the fuzzer reads its
// arguments. The fuzzer's own paths (corpus folders and inputs, the artifact prefix, a
// dictionary) are made absolute first so they still name the same places, and
// crash artifacts land where the run was started rather than in the folder removed at exit.
inline const std::filesystem::path& enterScratchFolder(int* argc, char*** argv) {
  static const ScratchFolder folder;
  static std::vector<std::string> words;
  static std::vector<char*> pointers;
  const std::filesystem::path here = std::filesystem::current_path();
  const auto absolute = [&](std::string_view path) { return (here / path).string(); };
  bool artifactsPlaced = false;
  for (int i = 1; i < *argc; ++i) {
    std::string word = (*argv)[i];
    if (!word.empty() && word[0] != '-') word = absolute(word);
    for (const std::string_view flag : {"-artifact_prefix=", "-exact_artifact_path=", "-dict="}) {
      if (word.rfind(flag, 0) != 0) continue;
      word = std::string(flag) + absolute(std::string_view(word).substr(flag.size()));
      artifactsPlaced = artifactsPlaced || flag != "-dict=";
    }
    words.push_back(word);
  }
  if (!artifactsPlaced) words.push_back("-artifact_prefix=" + here.string() + "/");
  // The program's own name must stay as it was given: the fuzzer insists.
  pointers.push_back((*argv)[0]);
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(pointers.size() - 1);
  *argv = pointers.data();
  std::filesystem::current_path(folder.path());
  return folder.path();
}

}  // namespace forgeloom::fuzz
