// Whether a key file's protection lets anyone but the deliveries' account
// and the administrators read it. Pure functions over what the system
// reports, so that both systems' rules are tested on every build.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrelay::keyfile {

// The name of a group that reaches well beyond one account ("Everyone",
// "BUILTIN\\Users", "Domain Users" ...) for its SID (or SDDL alias); empty for
// any other. The one list of such groups: what the reading side refuses and
// what ostrelay-key set will not grant.
std::string_view WideGroupName(std::string_view sid);

// Windows: the file's security descriptor in SDDL form (the "D:" part is
// what counts). Refused, with a reason such as "its access list lets
// Everyone read it": no access list at all; an allow entry that applies to
// the file and grants read, or the right to change the access list or
// owner, to Everyone, Users, Authenticated Users, INTERACTIVE, ANONYMOUS
// LOGON, Guests, Domain Users or Domain Guests; one of these as the owner
// (who may always change the access list); a text that cannot be read.
Status JudgeAccessList(std::string_view sddl);

// POSIX: what fstat (and the access ACL, when the file has one) say.
struct PosixFacts {
  unsigned mode = 0;   // permission bits of st_mode
  unsigned owner = 0;  // st_uid
  unsigned user = 0;   // the running account (effective uid)
  // The raw value of the attribute system.posix_acl_access, when present.
  std::optional<std::string> acl;
};

// Refused: an owner other than user or root; group or other bits in the
// mode, unless they are only the mask of an access ACL that gives nobody
// but user any access beyond the owner (what systemd's LoadCredential=
// makes: a root-owned file, mode 0400, plus "user:UID:r--").
Status JudgePosix(const PosixFacts& facts);

}  // namespace ostrelay::keyfile
