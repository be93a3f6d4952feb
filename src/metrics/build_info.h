#pragma once
// What the build knows of itself.

#include <string_view>

namespace forgeloom {

// The project's version as the build set it, such as "0.1.0".
std::string_view buildVersion();

}  // namespace forgeloom
