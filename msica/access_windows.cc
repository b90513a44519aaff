// OstrelayCheckAccess: a warning, never a failure, when the task's account
// will not be able to read TASK_INPUT or TASK_METADATA. The account has no
// token at install time (NETWORK SERVICE or a group managed service
// account, no password), so the check is authz's: an access check against
// each file's security descriptor for a client context made from the
// account's SID.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <authz.h>
#include <sddl.h>
// clang-format on

#include <string>
#include <utility>
#include <vector>

#include "msica/actions.h"
#include "msica/folder.h"
#include "msica/session.h"

namespace ostrelay::msica {
namespace {

// The event the warning is written as, in the Application log.
constexpr DWORD kAccessWarningEvent = 110;

void Warn(MSIHANDLE session, const std::string& text) {
  LogLine(session, text);
  const HANDLE source = ::RegisterEventSourceW(nullptr, L"ostrelay");
  if (source == nullptr) return;
  const std::wstring wide = Wide("ostrelay: " + text);
  const wchar_t* strings[] = {wide.c_str()};
  ::ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, kAccessWarningEvent, nullptr, 1, 0, strings,
                 nullptr);
  ::DeregisterEventSource(source);
}

// A client context for the account. For NETWORK SERVICE, and when the
// account's groups cannot be found (no domain controller to ask), it is
// built: the SID with Everyone, Authenticated Users, Users and SERVICE, the
// groups a service account's token carries; groups of a domain are then
// not counted. `built` says which.
Result<AUTHZ_CLIENT_CONTEXT_HANDLE> ClientContext(AUTHZ_RESOURCE_MANAGER_HANDLE manager, PSID sid,
                                                  bool& built) {
  AUTHZ_CLIENT_CONTEXT_HANDLE context = nullptr;
  const LUID none{0, 0};
  built = ::IsWellKnownSid(sid, WinNetworkServiceSid);
  if (!built &&
      ::AuthzInitializeContextFromSid(0, sid, manager, nullptr, none, nullptr, &context)) {
    return context;
  }
  built = true;
  if (!::AuthzInitializeContextFromSid(AUTHZ_SKIP_TOKEN_GROUPS, sid, manager, nullptr, none,
                                       nullptr, &context)) {
    return Error{SystemText(::GetLastError())};
  }
  // Everyone, Authenticated Users, Users and SERVICE.
  std::vector<platform::Sid> groups;
  for (std::string_view text : {std::string_view("S-1-1-0"), std::string_view("S-1-5-11"),
                                platform::kUsersSid, std::string_view("S-1-5-6")}) {
    if (Result<platform::Sid> group = platform::Sid::Parse(text); group.ok()) {
      groups.push_back(std::move(group.value()));
    }
  }
  std::vector<SID_AND_ATTRIBUTES> entries;
  entries.reserve(groups.size());
  for (const platform::Sid& group : groups) entries.push_back({group.get(), SE_GROUP_ENABLED});
  AUTHZ_CLIENT_CONTEXT_HANDLE with_groups = nullptr;
  const BOOL added = ::AuthzAddSidsToContext(
      context, entries.data(), static_cast<DWORD>(entries.size()), nullptr, 0, &with_groups);
  const DWORD error = ::GetLastError();
  ::AuthzFreeContext(context);
  if (!added) return Error{SystemText(error)};
  return with_groups;
}

// Whether the context may open path for reading: Result false when the
// descriptor denies it.
Result<bool> MayRead(AUTHZ_RESOURCE_MANAGER_HANDLE manager, PSID sid, const std::wstring& path,
                     bool& built) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD got = ::GetNamedSecurityInfoW(
      path.c_str(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
      nullptr, nullptr, nullptr, &sd);
  if (got != ERROR_SUCCESS) return Error{"its access cannot be read: " + SystemText(got)};
  Result<AUTHZ_CLIENT_CONTEXT_HANDLE> context = ClientContext(manager, sid, built);
  if (!context.ok()) {
    ::LocalFree(sd);
    return Error{"no access check can be made for the account: " + context.error().text};
  }
  AUTHZ_ACCESS_REQUEST request{};
  request.DesiredAccess = FILE_GENERIC_READ;
  ACCESS_MASK granted = 0;
  DWORD result = ERROR_SUCCESS;
  AUTHZ_ACCESS_REPLY reply{};
  reply.ResultListLength = 1;
  reply.GrantedAccessMask = &granted;
  reply.Error = &result;
  const BOOL checked =
      ::AuthzAccessCheck(0, context.value(), &request, nullptr, sd, nullptr, 0, &reply, nullptr);
  const DWORD error = ::GetLastError();
  ::AuthzFreeContext(context.value());
  ::LocalFree(sd);
  if (!checked) return Error{"the access check failed: " + SystemText(error)};
  return result == ERROR_SUCCESS;
}

// The resource manager, made on first use and freed at the end.
class Manager {
 public:
  Manager() = default;
  ~Manager() {
    if (handle_ != nullptr) ::AuthzFreeResourceManager(handle_);
  }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  Result<AUTHZ_RESOURCE_MANAGER_HANDLE> Get() {
    if (handle_ == nullptr &&
        !::AuthzInitializeResourceManager(AUTHZ_RM_FLAG_NO_AUDIT, nullptr, nullptr, nullptr,
                                          L"ostrelay", &handle_)) {
      handle_ = nullptr;
      return Error{SystemText(::GetLastError())};
    }
    return handle_;
  }

 private:
  AUTHZ_RESOURCE_MANAGER_HANDLE handle_ = nullptr;
};

void CheckFile(MSIHANDLE session, Manager& manager, const Result<platform::Sid>& sid,
               const std::string& account, const char* property, const std::string& path) {
  const std::string what = property + std::string(" ") + path;
  if (path.starts_with("\\\\") || path.starts_with("//")) {
    LogLine(session, what + " is on a share: not checked here (the share's server decides, " +
                         "for this computer's account when the task runs as NETWORK SERVICE)");
    return;
  }
  const std::wstring wide = Wide(path);
  if (::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) {
      Warn(session, what + " does not exist yet; when it is made, " + account +
                        " must be able to read it, or the task fails");
    } else {
      Warn(session, what + " cannot be checked: " + SystemText(e));
    }
    return;
  }
  if (!sid.ok()) {
    Warn(session, what + " cannot be checked: " + sid.error().text);
    return;
  }
  Result<AUTHZ_RESOURCE_MANAGER_HANDLE> handle = manager.Get();
  if (!handle.ok()) {
    Warn(session, what + " cannot be checked for " + account + ": " + handle.error().text);
    return;
  }
  bool built = false;
  Result<bool> may = MayRead(handle.value(), sid.value().get(), wide, built);
  if (!may.ok()) {
    Warn(session, what + " cannot be checked for " + account + ": " + may.error().text);
  } else if (!may.value()) {
    Warn(session, account + " cannot read " + what + ": the task fails until the account is " +
                      "given read access to it");
  } else {
    LogLine(session, account + " can read " + what +
                         (built ? " (checked with the groups a service account has)" : ""));
  }
}

UINT CheckAccess(MSIHANDLE session) {
  if (GetProperty(session, L"OSTRELAY_NO_KEY") == "1") {
    Warn(session,
         std::string("the task has no API key yet: run ostrelay-key import FILE (a file ") +
             "that holds the key) as an administrator, or ostrelay-key set; until then " +
             "every run fails" +
             (GetProperty(session, L"TASK_RUN_NOW") == "1" ? "; the task was not started" : ""));
  }
  std::string account = GetProperty(session, L"TASK_ACCOUNT");
  if (account.empty()) account = std::string(kDefaultAccount);
  const Result<platform::Sid> sid = AccountSid(account);
  Manager manager;
  for (const auto& [property, name] :
       {std::pair{"TASK_INPUT", L"TASK_INPUT"}, std::pair{"TASK_METADATA", L"TASK_METADATA"}}) {
    const std::string path = GetProperty(session, name);
    if (!path.empty()) CheckFile(session, manager, sid, account, property, path);
  }
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace ostrelay::msica

extern "C" UINT __stdcall OstrelayCheckAccess(MSIHANDLE session) {
  return ostrelay::msica::Guarded(session, ostrelay::msica::CheckAccess);
}
