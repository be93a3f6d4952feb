#pragma once
// Where a service works: %ProgramData%\forgeloom for the service named forgeloom, and
// %ProgramData%\forgeloom-<name> for any other, so that two services never share a state file.
// Its logs lie in the folder's "logs".

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace forgeloom {

std::variant<std::filesystem::path, Error> serviceFolder(std::string_view serviceName);

// The service's own SID (NT SERVICE\<name>, S-1-5-80-...), made as Windows makes it: the SHA-1
// of the name in upper case, UTF-16LE, read as five 32-bit sub-authorities. It exists before
// the account is ever looked up, so the folder can be given to it at install.
std::string serviceSid(std::string_view serviceName);

// Makes the folder (and its parents) when missing and sets its access list to full control for
// the service's account and the Administrators alone, inherited by all it holds and not
// inherited from its parent (ProgramData lets every user create files there).
MaybeError makeServiceFolder(const std::filesystem::path& folder, std::string_view serviceName);

}  // namespace forgeloom
