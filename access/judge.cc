#include "access/judge.h"

#include <array>

#include "access/posix_acl.h"
#include "base/ascii.h"

namespace ostrelay::access {
namespace {

// The groups that reach well beyond one account, by SDDL alias and SID.
struct WideGroup {
  std::string_view alias, sid, name;
};
constexpr std::array<WideGroup, 6> kWideGroups{{
    {"WD", "S-1-1-0", "Everyone"},
    {"BU", "S-1-5-32-545", "BUILTIN\\Users"},
    {"AU", "S-1-5-11", "Authenticated Users"},
    {"IU", "S-1-5-4", "INTERACTIVE"},
    {"AN", "S-1-5-7", "ANONYMOUS LOGON"},
    {"BG", "S-1-5-32-546", "BUILTIN\\Guests"},
}};

constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericExecute = 0x20000000;
constexpr std::uint32_t kGenericAll = 0x10000000;
// FILE_GENERIC_READ, _WRITE, _EXECUTE and FILE_ALL_ACCESS.
constexpr std::uint32_t kFileRead = 0x00120089;
constexpr std::uint32_t kFileWrite = 0x00120116;
constexpr std::uint32_t kFileExecute = 0x001200A0;
constexpr std::uint32_t kFileAll = 0x001F01FF;

constexpr std::uint32_t kReadBits = 0x00000001 /* FILE_READ_DATA */ | kGenericRead | kGenericAll;
constexpr std::uint32_t kControlBits = 0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */;

// Who an ACL entry stands for, for a refusal.
std::string Whom(const AclEntry& e) {
  switch (e.tag) {
    case AclEntry::kUser:
      return "uid " + std::to_string(e.id);
    case AclEntry::kGroupObj:
      return "its group";
    case AclEntry::kGroup:
      return "gid " + std::to_string(e.id);
    default:
      return "others";
  }
}

// The first ACL entry that lets anyone but user and the owner at the file,
// described; nothing when there is none; "" when the ACL cannot be read.
std::optional<std::string> ForeignAclEntry(const std::string& acl, unsigned user) {
  const std::optional<std::vector<AclEntry>> entries = ParseAcl(acl);
  if (!entries) return "";
  const unsigned mask = AclMask(*entries);
  for (const AclEntry& e : *entries) {
    bool foreign = false;
    switch (e.tag) {
      case AclEntry::kUser:
        foreign = (e.perm & mask) != 0 && e.id != user;
        break;
      case AclEntry::kGroupObj:
      case AclEntry::kGroup:
        foreign = (e.perm & mask) != 0;
        break;
      case AclEntry::kOther:
        foreign = e.perm != 0;
        break;
      default:
        break;
    }
    if (foreign)
      return "its ACL entry " + DescribeAclEntry(e, mask) + " lets " + Whom(e) + " at it";
  }
  return std::nullopt;
}

}  // namespace

// The name of the wide group that sid denotes, or empty. Domain Users and
// Domain Guests are the domain's RIDs 513 and 514 (aliases DU and DG).
std::string_view WideGroupName(std::string_view sid) {
  for (const WideGroup& g : kWideGroups) {
    if (sid == g.alias || ascii::EqualFold(sid, g.sid)) return g.name;
  }
  if (sid == "DU") return "Domain Users";
  if (sid == "DG") return "Domain Guests";
  if (sid.size() > 9 && ascii::EqualFold(sid.substr(0, 9), "S-1-5-21-")) {
    const std::size_t dash = sid.rfind('-');
    const std::string_view rid = sid.substr(dash + 1);
    if (rid == "513") return "Domain Users";
    if (rid == "514") return "Domain Guests";
  }
  return {};
}

std::uint32_t MapFileGenericRights(std::uint32_t mask) {
  std::uint32_t out = mask & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll);
  if (mask & kGenericRead) out |= kFileRead;
  if (mask & kGenericWrite) out |= kFileWrite;
  if (mask & kGenericExecute) out |= kFileExecute;
  if (mask & kGenericAll) out |= kFileAll;
  return out;
}

Status JudgeKeyFileSecurity(const Security& security) {
  // An owner may always change the access list.
  if (const std::string_view owner = WideGroupName(security.owner); !owner.empty()) {
    return Error{"it is owned by " + std::string(owner)};
  }
  if (!security.has_list) return Error{"it has no access list, so anyone may read it"};
  for (const Entry& e : security.list) {
    if (e.type != Entry::Type::kAllow || (e.flags & kInheritOnly) != 0) continue;
    const std::string_view group = WideGroupName(e.sid);
    if (group.empty()) continue;
    if (e.mask & kReadBits) return Error{"its access list lets " + std::string(group) + " read it"};
    if (e.mask & kControlBits) {
      return Error{"its access list lets " + std::string(group) + " change who may read it"};
    }
  }
  return {};
}

Status JudgePosix(const PosixFacts& facts) {
  if (facts.owner != facts.user && facts.owner != 0) {
    return Error{"it is owned by uid " + std::to_string(facts.owner) +
                 ", neither this account (uid " + std::to_string(facts.user) + ") nor root"};
  }
  const unsigned open = facts.mode & 077;
  if (open == 0) return {};
  if ((open & 07) == 0 && facts.acl) {
    const std::optional<std::string> foreign = ForeignAclEntry(*facts.acl, facts.user);
    if (!foreign) return {};
    if (!foreign->empty()) {
      return Error{*foreign + "; only this account (uid " + std::to_string(facts.user) +
                   ") may be given access"};
    }
  }
  return Error{"its mode " + OctalMode(facts.mode & 07777) +
               " lets its group or others at it; it must be 0600 or 0400"};
}

}  // namespace ostrelay::access
