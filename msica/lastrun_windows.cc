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
#include "task/last_run.h"

namespace ostrelay::msica {
namespace {

// The launcher's record key (task/last_run.h), and its parent and own name.
constexpr std::string_view kPath = task::kLastRunKey;
// The text before this last backslash opens the parent; the text after it names the key to delete.
constexpr std::size_t kSplit = kPath.rfind('\\');

// Returns success even when the removal fails, so a leftover record is logged but does not fail
// the uninstall.
UINT RemoveLastRun(MSIHANDLE session) {
  platform::RegistryKey parent;
  // The 64-bit view, as in SecureLastRunKey: a 32-bit caller would otherwise be redirected to
  // another branch.
  LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(kPath.substr(0, kSplit)).c_str(), 0,
                                   KEY_READ | KEY_WRITE | DELETE | KEY_WOW64_64KEY, parent.out());
  if (status == ERROR_SUCCESS) {
    // Given a subkey name, this deletes that key with its values and subkeys; the parent stays.
    status = ::RegDeleteTreeW(parent.get(), Wide(kPath.substr(kSplit + 1)).c_str());
  }
  // ERROR_FILE_NOT_FOUND, from the open or the delete, means nothing is left to remove and logs
  // nothing.
  if (status == ERROR_SUCCESS) {
    LogLine(session, "removed " + LastRunKeyName());
  } else if (status != ERROR_FILE_NOT_FOUND) {
    LogLine(session,
            "cannot remove " + LastRunKeyName() + ": " + SystemText(static_cast<DWORD>(status)));
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::string LastRunKeyName() { return "HKLM\\" + std::string(task::kLastRunKey); }

// DataFolderAction enables its privileges before calling this: an owner that the caller's token
// may not assign needs SeRestorePrivilege.
Status SecureLastRunKey(const std::string& account_sid, bool keep_existing) {
  const std::wstring path = Wide(kPath);
  // Any failure to open, not only a missing key, goes on to the create below.
  if (platform::RegistryKey existing;
      keep_existing &&
      ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                      existing.out()) == ERROR_SUCCESS) {
    return {};
  }
  Result<std::string> sddl = LastRunKeySddl(account_sid);
  if (!sddl.ok()) return sddl.error();
  const Result<platform::LocalBlock<void>> sd = platform::DescriptorFromSddl(sddl.value());
  if (!sd.ok()) return Error{"the access list " + sddl.value() + ": " + sd.error().text};
  SECURITY_ATTRIBUTES attributes{sizeof attributes, sd.value().get(), FALSE};
  platform::RegistryKey key;
  // A new key has this access from its creation; an existing one is only opened and ignores the
  // attributes, hence WRITE_DAC and WRITE_OWNER for the reset below.
  LSTATUS status = ::RegCreateKeyExW(
      HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
      KEY_READ | WRITE_DAC | WRITE_OWNER | KEY_WOW64_64KEY, &attributes, key.out(), nullptr);
  if (status == ERROR_SUCCESS) {
    // An existing key gets the same access.
    status = ::RegSetKeySecurity(key.get(),
                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                     PROTECTED_DACL_SECURITY_INFORMATION,
                                 sd.value().get());
  }
  if (status != ERROR_SUCCESS) {
    return Error{"cannot make " + LastRunKeyName() + ": " + SystemText(static_cast<DWORD>(status))};
  }
  return {};
}

}  // namespace ostrelay::msica

extern "C" UINT __stdcall OstrelayRemoveLastRun(MSIHANDLE session) {
  return ostrelay::msica::Guarded(session, ostrelay::msica::RemoveLastRun);
}
