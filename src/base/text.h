#pragma once

#include <string>
#include <string_view>

namespace forgeloom {

// `text` without leading and trailing white space (ASCII and Unicode white space).
std::string trimSpace(std::string_view text);

}  // namespace forgeloom
