// The POSIX access ACL as the kernel stores it in the attribute
// system.posix_acl_access, read into entries. Internal to access/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrelay::access {

struct AclEntry {
  enum Tag : std::uint16_t {
    kUserObj = 0x01,
    kUser = 0x02,
    kGroupObj = 0x04,
    kGroup = 0x08,
    kMask = 0x10,
    kOther = 0x20,
  };
  std::uint16_t tag = 0;
  std::uint16_t perm = 0;  // read 4, write 2, execute 1
  std::uint32_t id = 0;    // uid or gid of kUser and kGroup
};

// The entries of a version 2 ACL, or nothing when the value is not one (a
// wrong size or version, or a tag the kernel does not write).
std::optional<std::vector<AclEntry>> ParseAcl(const std::string& value);

// mode's permission bits as four octal digits: "0640".
std::string OctalMode(unsigned mode);

// The mask entry's bits, or 7 when there is none.
unsigned AclMask(const std::vector<AclEntry>& entries);

// The entry as getfacl writes it, its rights after the mask where the mask
// applies: "user:1001:r--", "group::rw-", "group:50:r--".
std::string DescribeAclEntry(const AclEntry& entry, unsigned mask);

}  // namespace ostrelay::access
