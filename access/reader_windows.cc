// The Windows readers: an object's owner and access list walked entry by
// entry (GetAce), generic rights mapped, handed to the pure judgements of
// judge.h and change.h.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <optional>
#include <vector>

#include "access/change.h"
#include "access/install.h"
#include "access/reader_windows.h"
#include "access/settings.h"
#include "platform/windows_account.h"
#include "platform/windows_owned.h"
#include "platform/windows_text.h"

namespace ostrelay::access {
namespace {

using platform::LocalBlock;
using platform::SystemText;
using platform::Wide;

constexpr SECURITY_INFORMATION kParts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

using platform::SidString;

// One entry of the list: its kind, or nothing for an entry that says
// nothing of who may do what (audit, alarm, label).
struct AceKind {
  Entry::Type type;
  bool object;  // carries object type GUIDs before the SID
};
std::optional<AceKind> KindOf(BYTE type) {
  switch (type) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
      return AceKind{Entry::Type::kAllow, false};
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
      return AceKind{Entry::Type::kAllow, true};
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      return AceKind{Entry::Type::kDeny, false};
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
      return AceKind{Entry::Type::kDeny, true};
    default:
      return std::nullopt;
  }
}

// The entry at raw, or nothing when it does not hold together. Every
// entry type keeps the mask right after the header; object entries then
// carry flags and up to two GUIDs before the SID.
std::optional<Entry> TakeApart(const void* raw, const AceKind& kind) {
  const auto* bytes = static_cast<const BYTE*>(raw);
  ACE_HEADER header;
  std::memcpy(&header, bytes, sizeof header);
  const std::size_t size = header.AceSize;
  std::size_t at = sizeof header;
  DWORD mask = 0;
  if (size < at + sizeof mask) return std::nullopt;
  std::memcpy(&mask, bytes + at, sizeof mask);
  at += sizeof mask;
  if (kind.object) {
    DWORD flags = 0;
    if (size < at + sizeof flags) return std::nullopt;
    std::memcpy(&flags, bytes + at, sizeof flags);
    at += sizeof flags;
    if (flags & ACE_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
    if (flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
  }
  // A SID: revision, count of sub-authorities, 6 bytes of authority, then
  // the sub-authorities of 4 bytes each.
  if (size < at + 8 || size < at + 8 + 4 * std::size_t{bytes[at + 1]}) return std::nullopt;
  const std::optional<std::string> sid = SidString(const_cast<BYTE*>(bytes + at));
  if (!sid) return std::nullopt;
  return Entry{kind.type, header.AceFlags, MapFileGenericRights(static_cast<std::uint32_t>(mask)),
               *sid};
}

Result<Security> FromParts(PSID owner, PACL list, const std::string& path) {
  const Error unreadable{path + ": its access list cannot be read"};
  Security security;
  if (owner != nullptr) {
    const std::optional<std::string> text = SidString(owner);
    if (!text) return unreadable;
    security.owner = *text;
  }
  if (list == nullptr) {
    security.has_list = false;
    return security;
  }
  ACL_SIZE_INFORMATION info{};
  if (!::GetAclInformation(list, &info, sizeof info, AclSizeInformation)) return unreadable;
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(list, i, &raw)) return unreadable;
    const std::optional<AceKind> kind = KindOf(static_cast<const ACE_HEADER*>(raw)->AceType);
    if (!kind) continue;
    std::optional<Entry> entry = TakeApart(raw, *kind);
    if (!entry) return unreadable;
    security.list.push_back(std::move(*entry));
  }
  return security;
}

// The object at path, or nothing when it is not there.
Result<std::optional<Security>> ReadNamed(const std::string& path) {
  PSID owner = nullptr;
  PACL list = nullptr;
  LocalBlock<void> descriptor;
  const DWORD got = ::GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, kParts, &owner,
                                            nullptr, &list, nullptr, descriptor.out());
  if (got == ERROR_FILE_NOT_FOUND || got == ERROR_PATH_NOT_FOUND) {
    return std::optional<Security>();
  }
  if (got != ERROR_SUCCESS) return Error{"GetSecurityInfo " + path + ": " + SystemText(got)};
  Result<Security> security = FromParts(owner, list, path);
  if (!security.ok()) return security.error();
  return std::optional<Security>(std::move(security.value()));
}

// The running account's SID, or empty when the token does not say.
std::string SelfSid() {
  platform::Handle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.out())) return {};
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size == 0 ? 1 : size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  TOKEN_USER user;
  std::memcpy(&user, buffer.data(), sizeof user);
  return SidString(user.User.Sid).value_or(std::string());
}

// Whether this process runs under Wine, whose ntdll exports its version.
bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

Result<Security> ReadSecurity(void* handle, const std::string& path) {
  PSID owner = nullptr;
  PACL list = nullptr;
  LocalBlock<void> descriptor;
  const DWORD got = ::GetSecurityInfo(static_cast<HANDLE>(handle), SE_FILE_OBJECT, kParts, &owner,
                                      nullptr, &list, nullptr, descriptor.out());
  if (got != ERROR_SUCCESS) return Error{"GetSecurityInfo " + path + ": " + SystemText(got)};
  return FromParts(owner, list, path);
}

Result<Security> SecurityFromDescriptor(void* descriptor, const std::string& path) {
  PSID owner = nullptr;
  PACL list = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
      !::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted)) {
    return Error{path + ": its access list cannot be read"};
  }
  return FromParts(owner, present ? list : nullptr, path);
}

Status CheckSettingsAccess(const std::string& settings_path, const std::string& folder) {
  const std::string self = SelfSid();
  const struct {
    const char* what;
    const std::string& path;
    Kind kind;
  } objects[] = {{"the settings file", settings_path, Kind::kFile},
                 {"the program's folder", folder, Kind::kFolder}};
  for (const auto& o : objects) {
    Result<std::optional<Security>> read = ReadNamed(o.path);
    if (!read.ok()) return Error{std::string(o.what) + " cannot be checked: " + read.error().text};
    if (!read.value()) {
      return Error{std::string(o.what) + " " + o.path + " cannot be checked: it is not there"};
    }
    if (Status s = JudgeSettingsSecurity(*read.value(), o.kind, self); !s.ok()) {
      return Error{std::string(o.what) + " " + o.path +
                   " may be changed by another account: " + s.error().text};
    }
  }
  return {};
}

Status CheckInstallFolder(const std::string& folder) {
  const std::string mend = "; to mend it, run as an administrator: " + InstallFolderMend(folder);
  // Wine keeps no access lists: it makes each object's owner the one account
  // that runs it, and gives Everyone what the Unix mode gives others. There
  // that account stands for the administrators; a change right for anyone
  // else (a mode with others' write bit) is still refused.
  const std::string also = UnderWine() ? SelfSid() : std::string();
  const struct {
    std::string path;
    Kind kind;
  } objects[] = {{folder, Kind::kFolder},
                 {folder + "\\ostrelay.exe", Kind::kFile},
                 {folder + "\\vqt-uk.id", Kind::kFile},
                 {folder + "\\ostrelay.properties", Kind::kFile}};
  for (const auto& o : objects) {
    Result<std::optional<Security>> read = ReadNamed(o.path);
    if (!read.ok()) return Error{read.error().text};
    if (!read.value()) {
      if (o.kind == Kind::kFolder) {
        return Error{"the install folder " + o.path + " is not there"};
      }
      continue;
    }
    if (Status s = JudgeInstallSecurity(*read.value(), o.kind, also); !s.ok()) {
      return Error{o.path + ": " + s.error().text + mend};
    }
  }
  return {};
}

}  // namespace ostrelay::access
