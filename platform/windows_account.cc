// SIDs and account names on Windows.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include "platform/accounts.h"
#include "platform/windows_account.h"
#include "platform/windows_owned.h"
#include "platform/windows_text.h"

namespace ostrelay::platform {

// Turns SIDs and account names into values that own their bytes, and back into text.
// System-allocated results sit in a LocalBlock, which frees them on each return path, while Copy
// checks a SID and duplicates its bytes so that the value outlives its source. AccountSid tries
// the well-known names first, then the SID string form, and asks the system to look up the name
// last.
std::optional<Sid> Sid::Copy(const void* sid) {
  PSID system_sid = const_cast<void*>(sid);
  if (sid == nullptr || !::IsValidSid(system_sid)) return std::nullopt;
  const auto* bytes = static_cast<const unsigned char*>(sid);
  Sid out;
  out.bytes_.assign(bytes, bytes + ::GetLengthSid(system_sid));
  return out;
}

Result<Sid> Sid::Parse(std::string_view text) {
  // On its own, ConvertStringSidToSidW would also take SDDL abbreviations such as "BA".
  if (!IsSidString(text)) return Error{SystemText(ERROR_INVALID_SID)};
  LocalBlock<void> sid;
  if (!::ConvertStringSidToSidW(Wide(text).c_str(), sid.out())) {
    return Error{SystemText(::GetLastError())};
  }
  std::optional<Sid> copy = Copy(sid.get());
  if (!copy) return Error{SystemText(ERROR_INVALID_SID)};
  return std::move(*copy);
}

// A failed conversion gives an empty string, not an error.
std::string Sid::String() const { return SidString(get()).value_or(std::string()); }

std::optional<std::string> SidString(const void* sid) {
  LocalBlock<wchar_t> text;
  PSID system_sid = const_cast<void*>(sid);
  if (sid == nullptr || !::IsValidSid(system_sid) ||
      !::ConvertSidToStringSidW(system_sid, text.out())) {
    return std::nullopt;
  }
  return Narrow(text.get());
}

Result<LocalBlock<void>> DescriptorFromSddl(std::string_view sddl) {
  LocalBlock<void> descriptor;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(sddl).c_str(), SDDL_REVISION_1,
                                                              descriptor.out(), nullptr)) {
    return Error{SystemText(::GetLastError())};
  }
  return descriptor;
}

Result<Sid> AccountSid(std::string_view account) {
  if (const std::string_view known = WellKnownSid(account); !known.empty()) {
    return Sid::Parse(known);
  }
  // A SID may be written with a small "s", as the system reads it too.
  std::string written(account);
  // Only this copy changes: "s-1-5-20" is parsed as "S-1-5-20", while a name such as "s-print" is
  // looked up as given.
  if (written.starts_with("s-")) written[0] = 'S';
  if (IsSidString(written)) return Sid::Parse(written);
  const std::wstring name = Wide(account);
  DWORD sid_size = 0, domain_size = 0;
  SID_NAME_USE use;
  ::LookupAccountNameW(nullptr, name.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
  // The first lookup has no buffers and is expected to fail, leaving the needed sizes behind; a
  // size still at zero means the account was not resolved.
  if (sid_size == 0) return Error{SystemText(::GetLastError())};
  std::vector<unsigned char> sid(sid_size);
  // The domain is not used afterwards, but the lookup needs a buffer for it to succeed.
  std::wstring domain(domain_size + 1, L'\0');
  if (!::LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sid_size, domain.data(),
                            &domain_size, &use)) {
    return Error{SystemText(::GetLastError())};
  }
  std::optional<Sid> copy = Sid::Copy(sid.data());
  if (!copy) return Error{SystemText(ERROR_INVALID_SID)};
  return std::move(*copy);
}

}  // namespace ostrelay::platform
