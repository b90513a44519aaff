// Who may read or change a file, judged from what the system reports: a
// Windows access list as a list of entries, or POSIX owner, mode and
// access ACL. Pure functions, portable, so that both systems' rules are
// tested on every build; the readers that gather the facts are
// reader_windows.cc and reader_posix.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ostrelay::access {

// The name of a group that reaches well beyond one account ("Everyone",
// "BUILTIN\\Users", "Domain Users" ...) for its SID (or SDDL alias); empty for
// any other. The one list of such groups: what the reading side refuses and
// what ostrelay-key set will not grant.
std::string_view WideGroupName(std::string_view sid);

// One entry of a Windows access list. Generic rights are mapped to the
// file's specific rights by the reader (MapFileGenericRights); the
// judgements still treat generic bits as what they grant.
struct Entry {
  enum class Type { kAllow, kDeny };
  Type type = Type::kAllow;
  std::uint8_t flags = 0;  // the entry's inheritance flags (kInheritOnly ...)
  std::uint32_t mask = 0;
  std::string sid;  // string form, "S-1-5-18"
};
inline constexpr std::uint8_t kObjectInherit = 0x01;
inline constexpr std::uint8_t kContainerInherit = 0x02;
inline constexpr std::uint8_t kInheritOnly = 0x08;  // for children only
inline constexpr std::uint8_t kInherited = 0x10;

// A Windows object's owner and access list.
struct Security {
  std::string owner;        // SID string; empty when the system gave none
  bool has_list = true;     // false: no access list at all (anyone has access)
  std::vector<Entry> list;  // in the system's order
};

// The file generic mapping: GENERIC_READ, _WRITE, _EXECUTE and _ALL become
// the file rights they stand for; the generic bits are cleared.
std::uint32_t MapFileGenericRights(std::uint32_t mask);

// The key file on Windows. Refused, with a reason such as "its access list
// lets Everyone read it": no access list at all; an allow entry that
// applies to the file and grants read, or the right to change the access
// list or owner, to a wide group; a wide group as the owner (who may
// always change the access list).
Status JudgeKeyFileSecurity(const Security& security);

// POSIX: what fstat (and the access ACL, when the file has one) say.
struct PosixFacts {
  unsigned mode = 0;   // permission bits of st_mode
  unsigned owner = 0;  // st_uid
  unsigned user = 0;   // the running account (effective uid)
  // The raw value of the attribute system.posix_acl_access, when present.
  std::optional<std::string> acl;
};

// The key file on POSIX. Refused: an owner other than user or root; group
// or other bits in the mode, unless they are only the mask of an access
// ACL that gives nobody but user any access beyond the owner (what
// systemd's LoadCredential= makes: a root-owned file, mode 0400, plus
// "user:UID:r--"). When such an ACL gives someone else access, the reason
// names that entry ("user:1001:r--").
Status JudgePosix(const PosixFacts& facts);

}  // namespace ostrelay::access
