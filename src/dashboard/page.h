#pragma once
// The dashboard page served at "/".

#include <string_view>

namespace forgeloom {

extern const std::string_view dashboardHTML;

}  // namespace forgeloom
