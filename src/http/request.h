#pragma once
// One HTTP request as the routes see it: views into the server's buffers, valid for the length
// of one call of the router.

#include <optional>
#include <string_view>

namespace forgeloom {

struct HttpRequest {
  std::string_view method;
  std::string_view target;  // path and query as sent
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::string_view body;
};

// The path of a request target, without its query; a target in absolute form
// ("http://host:port/path") gives its path.
std::string_view pathOf(std::string_view target);

}  // namespace forgeloom
