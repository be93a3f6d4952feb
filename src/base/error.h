#pragma once
// Errors are values: an operation gives its result together with an optional Error.

#include <optional>
#include <string>
#include <utility>

namespace forgeloom {

struct Error {
  std::string message;
};

using MaybeError = std::optional<Error>;

inline Error makeError(std::string message) {
  return Error{std::move(message)};
}

}  // namespace forgeloom
