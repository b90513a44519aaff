// Security descriptors in SDDL form and POSIX access ACLs are read by hand:
// no library parses SDDL off Windows, and on Linux the ACL library would be
// a new dependency for one small, fixed binary layout. Both parsers are
// tested on every build with the texts the systems produce.
#include "keyfile/judge.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/ascii.h"

namespace ostrelay::keyfile {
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

// Access right codes of SDDL (two letters each) and their bits.
struct RightCode {
  std::string_view code;
  std::uint32_t bits;
};
constexpr std::array<RightCode, 24> kRightCodes{{
    {"GA", 0x10000000}, {"GR", 0x80000000}, {"GW", 0x40000000}, {"GX", 0x20000000},
    {"FA", 0x001F01FF}, {"FR", 0x00120089}, {"FW", 0x00120116}, {"FX", 0x001200A0},
    {"RC", 0x00020000}, {"SD", 0x00010000}, {"WD", 0x00040000}, {"WO", 0x00080000},
    {"CC", 0x00000001}, {"DC", 0x00000002}, {"LC", 0x00000004}, {"SW", 0x00000008},
    {"RP", 0x00000010}, {"WP", 0x00000020}, {"DT", 0x00000040}, {"LO", 0x00000080},
    {"CR", 0x00000100}, {"KA", 0x000F003F}, {"KR", 0x00020019}, {"KW", 0x00020006},
}};

constexpr std::uint32_t kReadBits =
    0x00000001 /* FILE_READ_DATA */ | 0x80000000 /* GENERIC_READ */ | 0x10000000 /* GENERIC_ALL */;
constexpr std::uint32_t kControlBits = 0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */;

std::optional<std::uint32_t> ParseRights(std::string_view text) {
  if (text.empty()) return 0;
  if (text[0] >= '0' && text[0] <= '9') {
    const std::string s(text);
    char* end = nullptr;
    const unsigned long value = std::strtoul(s.c_str(), &end, 0);
    if (end != s.c_str() + s.size() || value > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }
  if (text.size() % 2 != 0) return std::nullopt;
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const std::string_view code = text.substr(i, 2);
    bool known = false;
    for (const RightCode& r : kRightCodes) {
      if (r.code == code) {
        bits |= r.bits;
        known = true;
      }
    }
    if (!known) return std::nullopt;
  }
  return bits;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

Error Unreadable() { return Error{"its access list cannot be read"}; }

// One entry, between its parentheses.
Status JudgeEntry(std::string_view entry) {
  // A conditional entry carries a seventh, parenthesised field; the first
  // six say whom it grants what.
  const std::vector<std::string_view> fields = Split(entry, ';');
  if (fields.size() < 6) return Unreadable();
  const std::string_view type = fields[0];
  if (type != "A" && type != "OA" && type != "XA" && type != "ZA") return {};
  const std::string_view flags = fields[1];
  for (std::size_t i = 0; i + 1 < flags.size(); i += 2) {
    if (flags.substr(i, 2) == "IO") return {};  // for children only
  }
  const std::optional<std::uint32_t> rights = ParseRights(fields[2]);
  if (!rights) return Unreadable();
  const std::string_view group = WideGroupName(fields[5]);
  if (group.empty()) return {};
  if (*rights & kReadBits) return Error{"its access list lets " + std::string(group) + " read it"};
  if (*rights & kControlBits) {
    return Error{"its access list lets " + std::string(group) + " change who may read it"};
  }
  return {};
}

// ACL entry tags and the read, write and execute bits (linux/posix_acl_xattr.h).
enum : std::uint16_t {
  kUserObj = 0x01,
  kUser = 0x02,
  kGroupObj = 0x04,
  kGroup = 0x08,
  kMask = 0x10,
  kOther = 0x20,
};
constexpr std::uint32_t kAclVersion = 2;

std::uint32_t Little(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// Whether the ACL gives access to nobody but the owner and user: no group
// entry and no other named user with any bit left after the mask, and
// nothing for others.
bool AclKeepsToUser(const std::string& acl, unsigned user) {
  if (acl.size() < 4 || (acl.size() - 4) % 8 != 0 || Little(acl, 0, 4) != kAclVersion) {
    return false;
  }
  struct Entry {
    std::uint32_t tag, perm, id;
  };
  std::vector<Entry> entries;
  std::uint32_t mask = 7;
  for (std::size_t at = 4; at < acl.size(); at += 8) {
    const Entry e{Little(acl, at, 2), Little(acl, at + 2, 2), Little(acl, at + 4, 4)};
    if (e.tag == kMask) mask = e.perm;
    entries.push_back(e);
  }
  for (const Entry& e : entries) {
    switch (e.tag) {
      case kUserObj:
      case kMask:
        break;
      case kUser:
        if ((e.perm & mask) != 0 && e.id != user) return false;
        break;
      case kGroupObj:
      case kGroup:
        if ((e.perm & mask) != 0) return false;
        break;
      case kOther:
        if (e.perm != 0) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

std::string Octal(unsigned mode) {
  std::string out = "0000";
  for (int i = 3; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>('0' + (mode & 7));
    mode >>= 3;
  }
  return out;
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

// The SID that follows a part's "X:" at sddl[at]: an alias of two letters,
// or "S-" and digits and dashes.
std::string_view SidAt(std::string_view sddl, std::size_t at) {
  if (sddl.substr(at, 2) == "S-" || sddl.substr(at, 2) == "s-") {
    std::size_t end = at + 2;
    while (end < sddl.size() && ((sddl[end] >= '0' && sddl[end] <= '9') || sddl[end] == '-')) ++end;
    return sddl.substr(at, end - at);
  }
  return sddl.substr(at, 2);
}

Status JudgeAccessList(std::string_view sddl) {
  // An owner may always change the access list.
  if (sddl.substr(0, 2) == "O:") {
    const std::string_view owner = WideGroupName(SidAt(sddl, 2));
    if (!owner.empty()) return Error{"it is owned by " + std::string(owner)};
  }
  // The parts are "O:", "G:", "D:" and "S:", in this order where present.
  std::size_t at = std::string_view::npos;
  for (std::size_t i = 0; i + 1 < sddl.size(); ++i) {
    if (sddl[i] == '(') {  // skip an entry of another part
      const std::size_t close = sddl.find(')', i);
      if (close == std::string_view::npos) return Unreadable();
      i = close;
      continue;
    }
    if (sddl[i] == 'D' && sddl[i + 1] == ':') {
      at = i + 2;
      break;
    }
  }
  if (at == std::string_view::npos) return Error{"it has no access list, so anyone may read it"};

  const std::size_t first = sddl.find('(', at);
  const std::string_view flags =
      sddl.substr(at, (first == std::string_view::npos ? sddl.size() : first) - at);
  if (flags.find("NO_ACCESS_CONTROL") != std::string_view::npos) {
    return Error{"it has no access list, so anyone may read it"};
  }
  std::size_t pos = first;
  while (pos != std::string_view::npos && pos < sddl.size() && sddl[pos] == '(') {
    int depth = 0;
    std::size_t end = pos;
    for (; end < sddl.size(); ++end) {
      if (sddl[end] == '(') ++depth;
      if (sddl[end] == ')' && --depth == 0) break;
    }
    if (end == sddl.size()) return Unreadable();
    if (Status s = JudgeEntry(sddl.substr(pos + 1, end - pos - 1)); !s.ok()) return s;
    pos = end + 1;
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
  if ((open & 07) == 0 && facts.acl && AclKeepsToUser(*facts.acl, facts.user)) return {};
  return Error{"its mode " + Octal(facts.mode & 07777) +
               " lets its group or others at it; it must be 0600 or 0400"};
}

}  // namespace ostrelay::keyfile
