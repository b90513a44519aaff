// Account names and SIDs on Windows.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include "base/ascii.h"
#include "platform/windows_account.h"
#include "platform/windows_text.h"

namespace ostrelay::platform {

bool IsSidString(std::string_view account) {
  return account.size() > 2 && ascii::EqualFold(account.substr(0, 2), "S-");
}

std::optional<std::string> SidString(void* sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !::IsValidSid(sid) || !::ConvertSidToStringSidW(sid, &text)) {
    return std::nullopt;
  }
  std::string out = Narrow(text);
  ::LocalFree(text);
  return out;
}

Result<std::string> AccountSid(std::string_view account) {
  struct Known {
    std::string_view name;
    const char* sid;
  };
  for (const Known& k : {Known{"NETWORK SERVICE", "S-1-5-20"}, Known{"LOCAL SERVICE", "S-1-5-19"},
                         Known{"SYSTEM", "S-1-5-18"}}) {
    if (ascii::EqualFold(account, k.name) ||
        ascii::EqualFold(account, "NT AUTHORITY\\" + std::string(k.name))) {
      return std::string(k.sid);
    }
  }
  if (IsSidString(account)) {
    PSID sid = nullptr;
    if (!::ConvertStringSidToSidW(Wide(account).c_str(), &sid)) {
      return Error{SystemText(::GetLastError())};
    }
    ::LocalFree(sid);
    return std::string(account);
  }
  const std::wstring name = Wide(account);
  DWORD sid_size = 0, domain_size = 0;
  SID_NAME_USE use;
  ::LookupAccountNameW(nullptr, name.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
  if (sid_size == 0) return Error{SystemText(::GetLastError())};
  std::string sid(sid_size, '\0');
  std::wstring domain(domain_size + 1, L'\0');
  if (!::LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sid_size, domain.data(),
                            &domain_size, &use)) {
    return Error{SystemText(::GetLastError())};
  }
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid.data(), &text)) return Error{SystemText(::GetLastError())};
  std::string out = Narrow(text);
  ::LocalFree(text);
  return out;
}

}  // namespace ostrelay::platform
