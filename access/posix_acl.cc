// Read by hand: the ACL library would be a new dependency for one small,
// fixed binary layout (linux/posix_acl_xattr.h): a 4-byte version, then
// 8-byte entries of tag, permissions and id, all little-endian.
#include "access/posix_acl.h"

namespace ostrelay::access {
namespace {

// Turns the raw attribute bytes into entries, and entries and modes into text. ParseAcl gives up
// on the whole value at the first unknown tag, so no partial list comes out of it. AclMask needs
// the full list, and its result goes to DescribeAclEntry, which applies it only to the entries
// that the mask limits.
constexpr std::uint32_t kAclVersion = 2;

std::uint32_t Little(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and set all
    // the higher bits.
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

}  // namespace

std::optional<std::vector<AclEntry>> ParseAcl(const std::string& value) {
  // The size test must come first: it keeps Little within the value. Four bytes alone pass and
  // give an empty list; 28 bytes give (28 - 4) / 8 = 3 entries.
  if (value.size() < 4 || (value.size() - 4) % 8 != 0 || Little(value, 0, 4) != kAclVersion) {
    return std::nullopt;
  }
  std::vector<AclEntry> entries;
  for (std::size_t at = 4; at < value.size(); at += 8) {
    const AclEntry e{static_cast<std::uint16_t>(Little(value, at, 2)),
                     static_cast<std::uint16_t>(Little(value, at + 2, 2)),
                     Little(value, at + 4, 4)};
    switch (e.tag) {
      case AclEntry::kUserObj:
      case AclEntry::kUser:
      case AclEntry::kGroupObj:
      case AclEntry::kGroup:
      case AclEntry::kMask:
      case AclEntry::kOther:
        break;
      default:
        return std::nullopt;
    }
    entries.push_back(e);
  }
  return entries;
}

std::string OctalMode(unsigned mode) {
  std::string out = "0000";
  // Filled from the last digit; bits above the lowest twelve are dropped.
  for (int i = 3; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>('0' + (mode & 7));
    mode >>= 3;
  }
  return out;
}

unsigned AclMask(const std::vector<AclEntry>& entries) {
  for (const AclEntry& e : entries) {
    if (e.tag == AclEntry::kMask) return e.perm & 7u;
  }
  // 7 leaves every permission as it is when masked.
  return 7;
}

std::string DescribeAclEntry(const AclEntry& entry, unsigned mask) {
  std::string out;
  unsigned perm = entry.perm & 7u;
  switch (entry.tag) {
    case AclEntry::kUserObj:
      out = "user::";
      break;
    case AclEntry::kUser:
      out = "user:" + std::to_string(entry.id) + ":";
      // With perm 6 and mask 4, user 1001 comes out as "user:1001:r--".
      perm &= mask;
      break;
    case AclEntry::kGroupObj:
      out = "group::";
      perm &= mask;
      break;
    case AclEntry::kGroup:
      out = "group:" + std::to_string(entry.id) + ":";
      perm &= mask;
      break;
    case AclEntry::kMask:
      out = "mask::";
      break;
    default:
      out = "other::";
      break;
  }
  out += (perm & 4) ? 'r' : '-';
  out += (perm & 2) ? 'w' : '-';
  out += (perm & 1) ? 'x' : '-';
  return out;
}

}  // namespace ostrelay::access
