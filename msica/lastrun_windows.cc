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
  platform::RegistryKey parent;
  LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kParent, 0,
                                   KEY_READ | KEY_WRITE | DELETE | KEY_WOW64_64KEY, parent.out());
  if (status == ERROR_SUCCESS) status = ::RegDeleteTreeW(parent.get(), kLastRun);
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
  if (platform::RegistryKey existing;
      keep_existing &&
      ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                      existing.out()) == ERROR_SUCCESS) {
    return {};
  }
  Result<std::string> sddl = LastRunKeySddl(account_sid);
  if (!sddl.ok()) return sddl.error();
  platform::LocalBlock<void> sd;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(sddl.value()).c_str(),
                                                              SDDL_REVISION_1, sd.out(), nullptr)) {
    return Error{"the access list " + sddl.value() + ": " + SystemText(::GetLastError())};
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, sd.get(), FALSE};
  platform::RegistryKey key;
  LSTATUS status = ::RegCreateKeyExW(
      HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
      KEY_READ | WRITE_DAC | WRITE_OWNER | KEY_WOW64_64KEY, &attributes, key.out(), nullptr);
  if (status == ERROR_SUCCESS) {
    // An existing key gets the same access.
    status = ::RegSetKeySecurity(key.get(),
                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                     PROTECTED_DACL_SECURITY_INFORMATION,
                                 sd.get());
  }
  if (status != ERROR_SUCCESS) {
    return Error{"cannot make " + KeyName() + ": " + SystemText(static_cast<DWORD>(status))};
  }
  return {};
}

}  // namespace ostrelay::msica

extern "C" UINT __stdcall OstrelayRemoveLastRun(MSIHANDLE session) {
  return ostrelay::msica::Guarded(session, ostrelay::msica::RemoveLastRun);
}
