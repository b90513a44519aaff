// OstrelayDataFolder: %ProgramData%\ostrelay and its logs folder, made or
// reset to an owner and access list that only SYSTEM, Administrators and
// the task's account can use.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <utility>
#include <vector>

#include "msica/actions.h"
#include "msica/folder.h"
#include "msica/lastrun.h"
#include "msica/session.h"

namespace ostrelay::msica {
namespace {

// Privileges that let LocalSystem take over a folder a user made and
// locked: set any owner, then the access list. Put back as they were.
class Privileges {
 public:
  Privileges() {
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                            token_.out())) {
      return;
    }
    for (const wchar_t* name :
         {L"SeTakeOwnershipPrivilege", L"SeRestorePrivilege", L"SeBackupPrivilege"}) {
      TOKEN_PRIVILEGES wanted{1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
      if (!::LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid)) continue;
      TOKEN_PRIVILEGES before{};
      DWORD size = sizeof before;
      if (::AdjustTokenPrivileges(token_.get(), FALSE, &wanted, sizeof before, &before, &size) &&
          ::GetLastError() == ERROR_SUCCESS) {
        previous_.push_back(before);
      }
    }
  }
  ~Privileges() {
    for (TOKEN_PRIVILEGES& before : previous_) {
      ::AdjustTokenPrivileges(token_.get(), FALSE, &before, 0, nullptr, nullptr);
    }
  }
  Privileges(const Privileges&) = delete;
  Privileges& operator=(const Privileges&) = delete;

 private:
  platform::Handle token_;
  std::vector<TOKEN_PRIVILEGES> previous_;
};

using Descriptor = platform::LocalBlock<void>;

Result<Descriptor> FromSddl(const std::string& sddl) {
  Result<Descriptor> sd = platform::DescriptorFromSddl(sddl);
  if (!sd.ok()) return Error{"the access list " + sddl + ": " + sd.error().text};
  return sd;
}

// Opens the object itself, not what a link points to, with the rights to
// change its owner and access list (granted by the privileges above).
platform::Handle OpenForSecurity(const std::wstring& path) {
  return platform::Handle(
      ::CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

Status Apply(HANDLE handle, const std::wstring& path, const Descriptor& sd) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  ::GetSecurityDescriptorOwner(sd.get(), &owner, &defaulted);
  ::GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted);
  const DWORD status = ::SetSecurityInfo(
      handle, SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      owner, nullptr, dacl, nullptr);
  if (status != ERROR_SUCCESS) {
    return Error{"cannot set the owner and access of " + Narrow(path) + ": " + SystemText(status)};
  }
  return {};
}

// Makes the folder with sd, or gives an existing one sd. A link (a junction
// or a symbolic link) in its place is refused: following it would change
// the access of whatever it points to.
Status SecureFolder(const std::wstring& path, const Descriptor& sd) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, sd.get(), FALSE};
  if (!::CreateDirectoryW(path.c_str(), &attributes) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return Error{"cannot make the folder " + Narrow(path) + ": " + SystemText(::GetLastError())};
  }
  const platform::Handle handle = OpenForSecurity(path);
  if (!handle.valid()) {
    return Error{"cannot open " + Narrow(path) + ": " + SystemText(::GetLastError())};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  Status status;
  if (!::GetFileInformationByHandle(handle.get(), &info)) {
    status = Error{"cannot read " + Narrow(path) + ": " + SystemText(::GetLastError())};
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    status = Error{Narrow(path) + " is a link (a reparse point), not a folder: remove it and " +
                   "install again"};
  } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    status = Error{Narrow(path) + " is a file, not a folder: remove it and install again"};
  } else {
    status = Apply(handle.get(), path, sd);
  }
  return status;
}

bool OwnedByOneOf(HANDLE handle, const std::vector<platform::Sid>& owners) {
  PSID owner = nullptr;
  Descriptor sd;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, sd.out()) != ERROR_SUCCESS) {
    return false;
  }
  bool found = false;
  for (const platform::Sid& sid : owners) found = found || ::EqualSid(owner, sid.get());
  return found;
}

// What a folder already holds: an entry owned by anyone but SYSTEM,
// Administrators or the account (a file a user left there) gets the
// folder's own owner and access. One level; the logs folder is done apart.
void ResetEntries(MSIHANDLE session, const std::wstring& folder, const Descriptor& sd,
                  const std::vector<platform::Sid>& owners) {
  WIN32_FIND_DATAW entry;
  const platform::FindHandle find(::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic,
                                                     &entry, FindExSearchNameMatch, nullptr, 0));
  if (!find.valid()) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L".." || name == Wide(platform::kLogsFolderName)) continue;
    const std::wstring path = folder + L"\\" + name;
    const platform::Handle handle = OpenForSecurity(path);
    if (!handle.valid()) {
      LogLine(session, "cannot open " + Narrow(path) + ": " + SystemText(::GetLastError()));
      continue;
    }
    if (!OwnedByOneOf(handle.get(), owners)) {
      Status status = Apply(handle.get(), path, sd);
      LogLine(session, status.ok() ? Narrow(path) + " was owned by another account: its owner " +
                                         "and access are now the folder's"
                                   : status.error().text);
    }
  } while (::FindNextFileW(find.get(), &entry));
}

// The owners that ResetEntries leaves alone: SYSTEM, Administrators and
// the account.
std::vector<platform::Sid> Owners(const platform::Sid& account) {
  std::vector<platform::Sid> owners{account};
  for (std::string_view sid : {platform::kSystemSid, platform::kAdministratorsSid}) {
    if (Result<platform::Sid> known = platform::Sid::Parse(sid); known.ok()) {
      owners.push_back(std::move(known.value()));
    }
  }
  return owners;
}

UINT DataFolderAction(MSIHANDLE session) {
  std::string account = GetProperty(session, L"CustomActionData");
  Result<std::wstring> folder = DataFolder();
  if (!folder.ok()) return Fail(session, folder.error().text);
  const std::wstring logs = folder.value() + L"\\" + Wide(platform::kLogsFolderName);
  const bool existed = Exists(folder.value());
  if (account.empty() && existed) {
    LogLine(session, Narrow(folder.value()) + " is kept as it is (no task account given)");
    // The launcher's record of its runs, for NETWORK SERVICE when missing.
    Result<platform::Sid> sid = AccountSid(std::string(kDefaultAccount));
    if (!sid.ok()) return Fail(session, sid.error().text);
    Privileges privileges;
    if (Status s = SecureLastRunKey(sid.value().String(), true); !s.ok()) {
      return Fail(session, s.error().text);
    }
    return ERROR_SUCCESS;
  }
  if (account.empty()) account = std::string(kDefaultAccount);

  Result<platform::Sid> sid = AccountSid(account);
  if (!sid.ok()) return Fail(session, sid.error().text);
  const std::string sid_text = sid.value().String();
  Result<std::string> folder_sddl = DataFolderSddl(sid_text);
  Result<std::string> logs_sddl = LogsFolderSddl(sid_text);
  if (!folder_sddl.ok()) return Fail(session, folder_sddl.error().text);
  if (!logs_sddl.ok()) return Fail(session, logs_sddl.error().text);
  Result<Descriptor> folder_sd = FromSddl(folder_sddl.value());
  Result<Descriptor> logs_sd = FromSddl(logs_sddl.value());
  if (!folder_sd.ok()) return Fail(session, folder_sd.error().text);
  if (!logs_sd.ok()) return Fail(session, logs_sd.error().text);

  Privileges privileges;
  if (Status s = SecureFolder(folder.value(), folder_sd.value()); !s.ok()) {
    return Fail(session, s.error().text);
  }
  if (Status s = SecureFolder(logs, logs_sd.value()); !s.ok()) return Fail(session, s.error().text);
  if (existed) {
    const std::vector<platform::Sid> owners = Owners(sid.value());
    ResetEntries(session, folder.value(), folder_sd.value(), owners);
    ResetEntries(session, logs, logs_sd.value(), owners);
  }
  LogLine(session, Narrow(folder.value()) + (existed ? " reset" : " made") +
                       ": owned by Administrators; SYSTEM and Administrators full control, " +
                       account + " read, and modify on its logs folder");
  if (Status s = SecureLastRunKey(sid_text, false); !s.ok()) return Fail(session, s.error().text);
  LogLine(session, LastRunKeyName() + ": SYSTEM and Administrators full control, Users read, " +
                       account + " read and write");
  return ERROR_SUCCESS;
}

// CustomActionData "ACCOUNT;INSTALLDIR": the install folder made or reset
// to InstallFolderSddl, what it holds (one level) owned by others given the
// folder's owner and access, a link in its place refused.
UINT InstallFolderAction(MSIHANDLE session) {
  const std::string data = GetProperty(session, L"CustomActionData");
  const std::size_t split = data.find(';');
  std::string account = split == std::string::npos ? "" : data.substr(0, split);
  std::string dir = split == std::string::npos ? "" : data.substr(split + 1);
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  if (dir.empty()) return Fail(session, "the install folder's data is not ACCOUNT;INSTALLDIR");
  if (account.empty()) account = std::string(kDefaultAccount);

  Result<platform::Sid> sid = AccountSid(account);
  if (!sid.ok()) return Fail(session, sid.error().text);
  Result<std::string> sddl = InstallFolderSddl(sid.value().String());
  if (!sddl.ok()) return Fail(session, sddl.error().text);
  Result<Descriptor> sd = FromSddl(sddl.value());
  if (!sd.ok()) return Fail(session, sd.error().text);
  const std::wstring path = Wide(dir);
  const bool existed = Exists(path);
  Privileges privileges;
  if (Status s = SecureFolder(path, sd.value()); !s.ok()) return Fail(session, s.error().text);
  if (existed) ResetEntries(session, path, sd.value(), Owners(sid.value()));
  LogLine(session, dir + (existed ? " reset" : " made") +
                       ": owned by Administrators; SYSTEM and Administrators full control, " +
                       "Users and " + account + " read and execute");
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace ostrelay::msica

extern "C" UINT __stdcall OstrelayDataFolder(MSIHANDLE session) {
  return ostrelay::msica::Guarded(session, ostrelay::msica::DataFolderAction);
}
extern "C" UINT __stdcall OstrelayInstallFolder(MSIHANDLE session) {
  return ostrelay::msica::Guarded(session, ostrelay::msica::InstallFolderAction);
}
