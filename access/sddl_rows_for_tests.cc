// Read by hand because no library parses SDDL off Windows; only the parts
// that the tables use: the owner, the access list's flags and its entries.
#include "access/sddl_rows_for_tests.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace ostrelay::access {
namespace {

// Builds a Security from SDDL text. SecurityFromSddl takes the owner from the front, looks for the
// "D:" part, then cuts out one parenthesised entry after another for ParseEntry, which splits it
// at the semicolons and looks its fields up in the tables below. An entry that cannot be read
// fails the whole text, while one of another type is only left out. The views used on the way
// point into the caller's text; the finished Security holds its own strings.
struct Alias {
  std::string_view alias, sid;
};
constexpr std::array<Alias, 14> kAliases{{
    {"WD", "S-1-1-0"},
    {"BU", "S-1-5-32-545"},
    {"AU", "S-1-5-11"},
    {"IU", "S-1-5-4"},
    {"AN", "S-1-5-7"},
    {"BG", "S-1-5-32-546"},
    {"BA", "S-1-5-32-544"},
    {"SY", "S-1-5-18"},
    {"LS", "S-1-5-19"},
    {"NS", "S-1-5-20"},
    {"CO", "S-1-3-0"},
    {"CG", "S-1-3-1"},
    {"OW", "S-1-3-4"},
    {"PU", "S-1-5-32-547"},
}};

// Text that is not in the table comes back unchanged, so a full SID and an alias without a row
// both pass through without an error.
std::string SidOf(std::string_view text) {
  for (const Alias& a : kAliases) {
    if (a.alias == text) return std::string(a.sid);
  }
  return std::string(text);
}

struct RightCode {
  std::string_view code;
  std::uint32_t bits;
};
// "WD" is also an alias in kAliases; the field it stands in decides which table is used.
constexpr std::array<RightCode, 24> kRightCodes{{
    {"GA", 0x10000000}, {"GR", 0x80000000}, {"GW", 0x40000000}, {"GX", 0x20000000},
    {"FA", 0x001F01FF}, {"FR", 0x00120089}, {"FW", 0x00120116}, {"FX", 0x001200A0},
    {"RC", 0x00020000}, {"SD", 0x00010000}, {"WD", 0x00040000}, {"WO", 0x00080000},
    {"CC", 0x00000001}, {"DC", 0x00000002}, {"LC", 0x00000004}, {"SW", 0x00000008},
    {"RP", 0x00000010}, {"WP", 0x00000020}, {"DT", 0x00000040}, {"LO", 0x00000080},
    {"CR", 0x00000100}, {"KA", 0x000F003F}, {"KR", 0x00020019}, {"KW", 0x00020006},
}};

struct FlagCode {
  std::string_view code;
  std::uint8_t bits;
};
constexpr std::array<FlagCode, 5> kFlagCodes{{
    {"OI", kObjectInherit},
    {"CI", kContainerInherit},
    {"NP", 0x04},
    {"IO", kInheritOnly},
    {"ID", kInherited},
}};

// Takes a number or a run of two-letter codes. "GXGR" gives 0x20000000 | 0x80000000 = 0xA0000000,
// still unmapped; ParseEntry maps it. One unknown code refuses the whole field.
std::optional<std::uint32_t> ParseRights(std::string_view text) {
  if (text.empty()) return 0;
  if (text[0] >= '0' && text[0] <= '9') {
    const std::string s(text);
    char* end = nullptr;
    // Base 0 reads "0x1200a9" as hexadecimal. The end check refuses trailing characters, and the
    // range check matters where unsigned long has 64 bits.
    const unsigned long value = std::strtoul(s.c_str(), &end, 0);
    if (end != s.c_str() + s.size() || value > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }
  if (text.size() % 2 != 0) return std::nullopt;
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    bool known = false;
    for (const RightCode& r : kRightCodes) {
      if (r.code == text.substr(i, 2)) {
        bits |= r.bits;
        known = true;
      }
    }
    if (!known) return std::nullopt;
  }
  return bits;
}

// "OICIIO" gives 0x01 | 0x02 | 0x08 = 0x0B; an empty field gives 0.
std::optional<std::uint8_t> ParseFlags(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::uint8_t bits = 0;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    bool known = false;
    for (const FlagCode& f : kFlagCodes) {
      if (f.code == text.substr(i, 2)) {
        bits |= f.bits;
        known = true;
      }
    }
    if (!known) return std::nullopt;
  }
  return bits;
}

// Empty fields are kept, because ParseEntry finds fields by position: "A;;GR;;;WD" gives six parts
// with the SID at index 5.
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

// One entry, between its parentheses; nothing for a type that is neither
// allow nor deny. A conditional entry carries a seventh field.
Result<std::optional<Entry>> ParseEntry(std::string_view text) {
  const std::vector<std::string_view> fields = Split(text, ';');
  if (fields.size() < 6) return Unreadable();
  const std::string_view type = fields[0];
  Entry entry;
  if (type == "A" || type == "OA" || type == "XA" || type == "ZA") {
    entry.type = Entry::Type::kAllow;
  } else if (type == "D" || type == "OD" || type == "XD") {
    entry.type = Entry::Type::kDeny;
  } else {
    // Decided before the flags are parsed, so that a skipped entry may carry flags or rights that
    // the tables do not know.
    return std::optional<Entry>();
  }
  const std::optional<std::uint8_t> flags = ParseFlags(fields[1]);
  const std::optional<std::uint32_t> rights = ParseRights(fields[2]);
  if (!flags || !rights) return Unreadable();
  entry.flags = *flags;
  entry.mask = MapFileGenericRights(*rights);
  entry.sid = SidOf(fields[5]);
  return std::optional<Entry>(entry);
}

// The SID that follows a part's "X:" at sddl[at]: an alias of two letters,
// or "S-" and digits and dashes.
std::string_view SidAt(std::string_view sddl, std::size_t at) {
  // The scan stops at the first character that is neither digit nor dash, so in "O:S-1-5-18D:" the
  // D that opens the next part is not taken into the SID.
  if (sddl.substr(at, 2) == "S-" || sddl.substr(at, 2) == "s-") {
    std::size_t end = at + 2;
    while (end < sddl.size() && ((sddl[end] >= '0' && sddl[end] <= '9') || sddl[end] == '-')) ++end;
    return sddl.substr(at, end - at);
  }
  return sddl.substr(at, 2);
}

}  // namespace

Result<Security> SecurityFromSddl(std::string_view sddl) {
  Security security;
  if (sddl.substr(0, 2) == "O:") security.owner = SidOf(SidAt(sddl, 2));
  // The parts are "O:", "G:", "D:" and "S:", in this order where present.
  std::size_t at = std::string_view::npos;
  // Stops at the first "D:" outside parentheses; in "O:BAD:" that is index 4, so at becomes 6. The
  // bound is written i + 1 < size because size - 1 would wrap around for an empty text.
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
  if (at == std::string_view::npos) {
    security.has_list = false;
    return security;
  }
  const std::size_t first = sddl.find('(', at);
  const std::string_view flags =
      sddl.substr(at, (first == std::string_view::npos ? sddl.size() : first) - at);
  // The other list flags, such as "P" or "AI", are passed over and leave no trace in the result.
  if (flags.find("NO_ACCESS_CONTROL") != std::string_view::npos) {
    security.has_list = false;
    return security;
  }
  // With no entry at all, as in "O:BAD:", pos is npos and the loop does not run. has_list then
  // stays true with an empty list, which is distinct from having no list.
  std::size_t pos = first;
  while (pos != std::string_view::npos && pos < sddl.size() && sddl[pos] == '(') {
    // Depth is counted because the condition of a conditional entry has parentheses of its own;
    // stopping at the first ")" would cut the entry short.
    int depth = 0;
    std::size_t end = pos;
    for (; end < sddl.size(); ++end) {
      if (sddl[end] == '(') ++depth;
      if (sddl[end] == ')' && --depth == 0) break;
    }
    if (end == sddl.size()) return Unreadable();
    Result<std::optional<Entry>> entry = ParseEntry(sddl.substr(pos + 1, end - pos - 1));
    if (!entry.ok()) return entry.error();
    if (entry.value()) security.list.push_back(std::move(*entry.value()));
    // Entries must follow each other directly: any other character, such as the S of an "S:" part,
    // ends the list.
    pos = end + 1;
  }
  return security;
}

}  // namespace ostrelay::access
