/*
 * Finds the folder a service works in, computes the SID of the service's account from its name,
 * and makes the folder with an access list that names this SID. The SID is computed rather than
 * looked up, so the access list doesn't depend on the account being known to the system yet.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <bcrypt.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <array>
#include <cstdint>
#include <cwctype>
#include <system_error>

#include "platform/wide_text_win32.h"
#include "service/service_folder_win32.h"
#include "service/service_options.h"

namespace forgeloom {

std::variant<std::filesystem::path, Error> serviceFolder(std::string_view serviceName) {
  PWSTR programData = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &programData);
  if (FAILED(result)) {
    // The shell asks for this release whether or not the call succeeded; a null pointer is
    // allowed.
    CoTaskMemFree(programData);
    return Error{"the ProgramData folder is unknown: " +
                 platform::systemErrorText(static_cast<DWORD>(result))};
  }
  // The path copies the text, so the shell's buffer can be freed right after.
  std::filesystem::path folder(programData);
  CoTaskMemFree(programData);
  if (serviceName == kDefaultServiceName) return folder / L"forgeloom";
  // A service named "east" gets the folder forgeloom-east.
  return folder / platform::widen("forgeloom-" + std::string(serviceName));
}

std::string serviceSid(std::string_view serviceName) {
  std::wstring upper = platform::widen(serviceName);
  // The hash is over the upper-case name, so names that differ only in case give the same SID.
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  std::array<unsigned char, 20> digest{};
  BCRYPT_ALG_HANDLE provider = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA1_ALGORITHM, nullptr, 0) == 0) {
    if (BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
      // Hashes the UTF-16 bytes without the terminating null: a nine-letter name gives 18 bytes.
      BCryptHashData(hash, reinterpret_cast<PUCHAR>(upper.data()),
                     static_cast<ULONG>(upper.size() * sizeof(wchar_t)), 0);
      BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
      BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(provider, 0);
  }
  std::string sid = "S-1-5-80";
  for (std::size_t part = 0; part < 5; ++part) {
    std::uint32_t value = 0;
    for (std::size_t byte = 0; byte < 4; ++byte) {
      // The lowest byte comes first: digest bytes 01 02 00 00 give 1 + 2 * 256 = 513, written as
      // "-513".
      value |= std::uint32_t{digest[part * 4 + byte]} << (8 * byte);
    }
    sid += "-" + std::to_string(value);
  }
  return sid;
}

MaybeError makeServiceFolder(const std::filesystem::path& folder, std::string_view serviceName) {
  std::error_code error;
  // A folder that already exists is no error, so a repeated install goes on and sets the access
  // list again.
  std::filesystem::create_directories(folder, error);
  if (error)
    return Error{"cannot make " + platform::narrow(folder.wstring()) + ": " + error.message()};
  // P: not inherited from ProgramData; OICI: files and folders inside inherit it; FA: full
  // control; BA: the Administrators.
  const std::wstring sddl =
      platform::widen("D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;" + serviceSid(serviceName) + ")");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return Error{"cannot build the folder's access list: " +
                 platform::systemErrorText(GetLastError())};
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  // The list returned here lies inside the descriptor, so the descriptor may be freed only after
  // the list has been applied.
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring path = folder.wstring();
  // The PROTECTED flag is what cuts off entries inherited from the parent. Owner and group are
  // passed as null and stay as they are. The call returns its error code itself, so GetLastError
  // isn't used for it.
  const DWORD status = SetNamedSecurityInfoW(
      path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  if (status != ERROR_SUCCESS) {
    return Error{"cannot give " + platform::narrow(folder.wstring()) + " to NT SERVICE\\" +
                 std::string(serviceName) + ": " + platform::systemErrorText(status)};
  }
  return std::nullopt;
}

}  // namespace forgeloom
