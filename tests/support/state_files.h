#pragma once
// What the state-file fault tests look at in a folder: the files a save leaves behind.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/atomic_file.h"

namespace forgeloom::testing {

// The names in `folder` that contain `marker` (".tmp." for a save's temporary file,
// ".unreadable-" for a file kept aside).
inline std::vector<std::string> filesMarked(const std::filesystem::path& folder,
                                            const std::string& marker) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(marker) != std::string::npos) names.push_back(name);
  }
  return names;
}

inline std::vector<std::string> temporaryFiles(const std::filesystem::path& folder) {
  return filesMarked(folder, ".tmp.");
}

inline std::vector<std::string> asideFiles(const std::filesystem::path& folder) {
  return filesMarked(folder, ".unreadable-");
}

inline std::string readAll(const std::filesystem::path& path) {
  return platform::readWholeFile(path.string()).value_or("?");
}

inline bool contains(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

}  // namespace forgeloom::testing
