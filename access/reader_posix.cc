// The POSIX readers: stat, the access ACL and the group database, handed
// to the pure judgements of judge.h and change.h.
#include "access/reader_posix.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "access/change.h"
#include "access/install.h"
#include "access/settings.h"

namespace ostrelay::access {
namespace {

constexpr char kAclAttribute[] = "system.posix_acl_access";

std::optional<std::string> Resized(std::string value, ssize_t n) {
  if (n < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(n));
  return value;
}

// Whether gid has no member but owner: owner's own group with no listed
// members, or a group whose one listed member is owner. Unknown groups or
// owners have members for all this can tell.
bool GroupIsOwnersAlone(gid_t gid, uid_t owner) {
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* found_pw = nullptr;
  if (::getpwuid_r(owner, &pw, buffer.data(), buffer.size(), &found_pw) != 0 || !found_pw) {
    return false;
  }
  const std::string name = pw.pw_name;
  const gid_t primary = pw.pw_gid;
  struct group gr {};
  struct group* found_gr = nullptr;
  if (::getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found_gr) != 0 || !found_gr) {
    return false;
  }
  std::size_t members = 0;
  bool owner_listed = false;
  for (char** m = gr.gr_mem; m != nullptr && *m != nullptr; ++m) {
    ++members;
    owner_listed = owner_listed || name == *m;
  }
  if (members == 0) return primary == gid;
  return members == 1 && owner_listed;
}

Status Check(const std::string& what, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return Error{what + " " + path + " cannot be checked: " + std::strerror(errno)};
  }
  PosixOwnership facts;
  facts.mode = st.st_mode & 07777;
  facts.owner = st.st_uid;
  facts.group = st.st_gid;
  facts.user = ::geteuid();
  if ((facts.mode & 020) != 0) {
    facts.group_is_owners_alone = GroupIsOwnersAlone(st.st_gid, st.st_uid);
    std::string value(1024, '\0');
    facts.acl = Resized(value, ::getxattr(path.c_str(), kAclAttribute, value.data(), value.size()));
  }
  if (Status s = JudgePosixOwnership(facts); !s.ok()) {
    return Error{what + " " + path + " may be changed by another account: " + s.error().text};
  }
  return {};
}

}  // namespace

std::optional<std::string> ReadAccessAcl(int fd) {
  std::string value(1024, '\0');
  return Resized(value, ::fgetxattr(fd, kAclAttribute, value.data(), value.size()));
}

Status CheckSettingsAccess(const std::string& settings_path, const std::string& folder) {
  if (Status s = Check("the settings file", settings_path); !s.ok()) return s;
  return Check("the program's folder", folder);
}

Status CheckInstallFolder(const std::string&) { return {}; }

}  // namespace ostrelay::access
