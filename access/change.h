// Who may change a file or folder: the judgements behind the settings
// check (settings.h) and the install folder check (install.h), pure and
// portable like judge.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "access/judge.h"
#include "base/error.h"

namespace ostrelay::access {

enum class Kind { kFile, kFolder };

// The rights that change an object: write or append (for a folder: add a
// file or a subfolder), delete, delete a child (folders), change the
// access list or the owner, and generic write or all.
std::uint32_t ChangeRights(Kind kind);

// Windows, the settings file and the executable's folder. Refused: an owner
// other than Administrators, SYSTEM or self_sid (the running account); no
// access list; an allow entry that applies to the object and gives a wide
// group (WideGroupName) a change right. Reasons such as "its access list
// lets Everyone change it".
Status JudgeSettingsSecurity(const Security& security, Kind kind, std::string_view self_sid);

// Windows, the install folder and its files. Refused: an owner other than
// Administrators, SYSTEM or TrustedInstaller; no access list; an allow
// entry that applies to the object and gives anyone else a change right.
Status JudgeInstallSecurity(const Security& security, Kind kind);

// POSIX: what stat (and the access ACL) say, and what the group database
// says of the object's group.
struct PosixOwnership {
  unsigned mode = 0;   // permission bits of st_mode
  unsigned owner = 0;  // st_uid
  unsigned group = 0;  // st_gid
  unsigned user = 0;   // the running account (effective uid)
  // The group has no member but the owner: the owner's own group with no
  // listed members, or a group whose one listed member is the owner.
  bool group_is_owners_alone = false;
  std::optional<std::string> acl;  // system.posix_acl_access, when present
};

// POSIX, the settings file and the executable's folder. Refused: an owner
// other than user or root; write for others; write for the group unless
// the group is the owner's alone; an ACL entry that gives write to another
// user or to a group.
Status JudgePosixOwnership(const PosixOwnership& facts);

}  // namespace ostrelay::access
