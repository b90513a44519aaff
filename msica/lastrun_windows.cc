// HKLM\SOFTWARE\VQT UK\ostrelay\LastRun, where the task's launcher records
// each run: made (or given its access again) by the data folder's action,
// removed whole by OstrelayRemoveLastRun at the uninstall.
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include "msica/actions.h"
#include "msica/folder.h"
#include "msica/lastrun.h"
#include "msica/session.h"

namespace ostrelay::msica {
namespace {

constexpr const wchar_t* kParent = L"SOFTWARE\\VQT UK\\ostrelay";
constexpr const wchar_t* kLastRun = L"LastRun";

std::string KeyName() { return "HKLM\\" + Narrow(kParent) + "\\" + Narrow(kLastRun); }

UINT RemoveLastRun(MSIHANDLE session) {
  HKEY parent = nullptr;
  LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kParent, 0,
                                   KEY_READ | KEY_WRITE | DELETE | KEY_WOW64_64KEY, &parent);
  if (status == ERROR_SUCCESS) {
    status = ::RegDeleteTreeW(parent, kLastRun);
    ::RegCloseKey(parent);
  }
  if (status == ERROR_SUCCESS) {
    LogLine(session, "removed " + KeyName());
  } else if (status != ERROR_FILE_NOT_FOUND) {
    LogLine(session, "cannot remove " + KeyName() + ": " + SystemText(static_cast<DWORD>(status)));
  }
  return ERROR_SUCCESS;
}

}  // namespace

Status SecureLastRunKey(const std::string& account_sid, bool keep_existing) {
  const std::wstring path = std::wstring(kParent) + L"\\" + kLastRun;
  if (HKEY existing = nullptr;
      keep_existing && ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0,
                                       KEY_READ | KEY_WOW64_64KEY, &existing) == ERROR_SUCCESS) {
    ::RegCloseKey(existing);
    return {};
  }
  Result<std::string> sddl = LastRunKeySddl(account_sid);
  if (!sddl.ok()) return sddl.error();
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(sddl.value()).c_str(),
                                                              SDDL_REVISION_1, &sd, nullptr)) {
    return Error{"the access list " + sddl.value() + ": " + SystemText(::GetLastError())};
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, sd, FALSE};
  HKEY key = nullptr;
  LSTATUS status = ::RegCreateKeyExW(
      HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
      KEY_READ | WRITE_DAC | WRITE_OWNER | KEY_WOW64_64KEY, &attributes, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    // An existing key gets the same access.
    status = ::RegSetKeySecurity(key,
                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                     PROTECTED_DACL_SECURITY_INFORMATION,
                                 sd);
    ::RegCloseKey(key);
  }
  ::LocalFree(sd);
  if (status != ERROR_SUCCESS) {
    return Error{"cannot make " + KeyName() + ": " + SystemText(static_cast<DWORD>(status))};
  }
  return {};
}

}  // namespace ostrelay::msica

extern "C" UINT __stdcall OstrelayRemoveLastRun(MSIHANDLE session) {
  return ostrelay::msica::Guarded(session, ostrelay::msica::RemoveLastRun);
}
