#include "access/change.h"

#include <array>

#include "access/posix_acl.h"
#include "base/ascii.h"
#include "platform/accounts.h"

namespace ostrelay::access {
namespace {

using platform::kAdministratorsSid;
using platform::kSystemSid;
using platform::kTrustedInstallerSid;

// Entries that stand for no account when they are not inherit-only:
// CREATOR OWNER, CREATOR GROUP (templates for children) and OWNER RIGHTS
// (the owner, judged as the owner).
constexpr std::array<std::string_view, 3> kTemplates{"S-1-3-0", "S-1-3-1", "S-1-3-4"};

bool SameSid(std::string_view a, std::string_view b) { return ascii::EqualFold(a, b); }

bool IsTemplate(std::string_view sid) {
  for (std::string_view t : kTemplates) {
    if (SameSid(sid, t)) return true;
  }
  return false;
}

// A readable name for sid: a wide group's, a few well-known accounts', or
// the SID itself.
std::string NameOf(std::string_view sid) {
  if (const std::string_view wide = WideGroupName(sid); !wide.empty()) return std::string(wide);
  if (SameSid(sid, kAdministratorsSid)) return "BUILTIN\\Administrators";
  if (SameSid(sid, kSystemSid)) return "SYSTEM";
  if (SameSid(sid, kTrustedInstallerSid)) return "TrustedInstaller";
  if (sid.empty()) return "no one";
  return std::string(sid);
}

// The first allow entry that applies to the object and gives a change
// right to an account that counts (counts(sid)), named; nothing if none.
template <typename Counts>
std::optional<std::string> Changer(const Security& security, Kind kind, Counts counts) {
  const std::uint32_t rights = ChangeRights(kind);
  for (const Entry& e : security.list) {
    if (e.type != Entry::Type::kAllow || (e.flags & kInheritOnly) != 0) continue;
    if ((e.mask & rights) == 0 || IsTemplate(e.sid) || !counts(e.sid)) continue;
    return NameOf(e.sid);
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t ChangeRights(Kind kind) {
  constexpr std::uint32_t kCommon =
      0x00000002 /* write data, add file */ | 0x00000004 /* append, add subfolder */ |
      0x00010000 /* DELETE */ | 0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */ |
      0x40000000 /* GENERIC_WRITE */ | 0x10000000 /* GENERIC_ALL */;
  return kind == Kind::kFolder ? kCommon | 0x00000040 /* FILE_DELETE_CHILD */ : kCommon;
}

Status JudgeSettingsSecurity(const Security& security, Kind kind, std::string_view self_sid) {
  const std::string& owner = security.owner;
  if (!SameSid(owner, kAdministratorsSid) && !SameSid(owner, kSystemSid) &&
      !(!self_sid.empty() && SameSid(owner, self_sid))) {
    return Error{"it is owned by " + NameOf(owner) +
                 ", neither Administrators, SYSTEM nor this account"};
  }
  if (!security.has_list) return Error{"it has no access list, so anyone may change it"};
  const auto wide = [](std::string_view sid) { return !WideGroupName(sid).empty(); };
  if (const std::optional<std::string> who = Changer(security, kind, wide)) {
    return Error{"its access list lets " + *who + " change it"};
  }
  return {};
}

Status JudgeInstallSecurity(const Security& security, Kind kind, std::string_view also_trusted) {
  const auto trusted = [&](std::string_view sid) {
    return SameSid(sid, kAdministratorsSid) || SameSid(sid, kSystemSid) ||
           SameSid(sid, kTrustedInstallerSid) ||
           (!also_trusted.empty() && SameSid(sid, also_trusted));
  };
  if (!trusted(security.owner)) {
    return Error{"it is owned by " + NameOf(security.owner) +
                 ", not by Administrators, SYSTEM or TrustedInstaller"};
  }
  if (!security.has_list) return Error{"it has no access list, so anyone may change it"};
  const auto others = [&](std::string_view sid) { return !trusted(sid); };
  if (const std::optional<std::string> who = Changer(security, kind, others)) {
    return Error{"its access list lets " + *who + " change it"};
  }
  return {};
}

Status JudgePosixOwnership(const PosixOwnership& facts) {
  if (facts.owner != facts.user && facts.owner != 0) {
    return Error{"it is owned by uid " + std::to_string(facts.owner) +
                 ", neither this account (uid " + std::to_string(facts.user) + ") nor root"};
  }
  const std::string mode = OctalMode(facts.mode & 07777);
  if (facts.mode & 002) return Error{"its mode " + mode + " lets others change it"};
  std::optional<std::vector<AclEntry>> entries;
  if (facts.acl) entries = ParseAcl(*facts.acl);
  if (!entries) {
    if ((facts.mode & 020) == 0 || facts.group_is_owners_alone) return {};
    return Error{"its mode " + mode + " lets its group (gid " + std::to_string(facts.group) +
                 "), which has members besides its owner, change it"};
  }
  // With an ACL the group bits of the mode are the mask; the entries say
  // who has write.
  const unsigned mask = AclMask(*entries);
  for (const AclEntry& e : *entries) {
    if ((e.perm & mask & 2) == 0) continue;
    bool foreign = false;
    std::string whom;
    switch (e.tag) {
      case AclEntry::kUser:
        foreign = e.id != facts.user && e.id != facts.owner && e.id != 0;
        whom = "uid " + std::to_string(e.id);
        break;
      case AclEntry::kGroupObj:
        foreign = !facts.group_is_owners_alone;
        whom = "its group (gid " + std::to_string(facts.group) + ")";
        break;
      case AclEntry::kGroup:
        foreign = true;
        whom = "gid " + std::to_string(e.id);
        break;
      default:
        break;
    }
    if (foreign) {
      return Error{"its ACL entry " + DescribeAclEntry(e, mask) + " lets " + whom + " change it"};
    }
  }
  return {};
}

}  // namespace ostrelay::access
