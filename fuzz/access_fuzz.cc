// Access judgements: the input is read as a Windows owner and access list
// (entries of type, flags, mask and one of a fixed set of SIDs) and as POSIX
// facts (mode, owner, group, user, and the rest as a raw access ACL).
// Checked beyond "no crash":
//  - adding an allow entry to a list never turns a refusal into a pass;
//  - deny entries and entries for children only never change a verdict,
//    so a list of deny entries alone under a trusted owner never refuses;
//  - what a file's check refuses, the same check for a folder refuses;
//  - every refusal has a reason;
//  - POSIX: a mode with others' bits is always refused, and adding mode
//    bits never turns a refusal into a pass.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "access/change.h"
#include "access/judge.h"
#include "fuzz/check.h"

namespace {

using ostrelay::Status;
using namespace ostrelay::access;

constexpr std::array<std::string_view, 16> kSids{
    "S-1-1-0",
    "S-1-5-32-545",
    "S-1-5-11",
    "S-1-5-4",
    "S-1-5-7",
    "S-1-5-32-546",
    "S-1-5-32-544",
    "S-1-5-18",
    "S-1-5-20",
    "S-1-3-0",
    "S-1-3-4",
    "S-1-5-21-1-2-3-513",
    "S-1-5-21-1-2-3-1105",
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
    "WD",
    "s-1-1-0"};
constexpr std::string_view kSelf = "S-1-5-21-1-2-3-1105";

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t Word() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return v;
  }
  std::string Rest() {
    std::string out(reinterpret_cast<const char*>(data_ + at_), size_ - at_);
    at_ = size_;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct Verdicts {
  bool key_file, settings_file, settings_folder, install_file, install_folder;
};

Verdicts Judge(const Security& s) {
  const auto passes = [](const Status& status) {
    FUZZ_CHECK(status.ok() || !status.error().text.empty(), "a refusal without a reason");
    return status.ok();
  };
  return {passes(JudgeKeyFileSecurity(s)), passes(JudgeSettingsSecurity(s, Kind::kFile, kSelf)),
          passes(JudgeSettingsSecurity(s, Kind::kFolder, kSelf)),
          passes(JudgeInstallSecurity(s, Kind::kFile)),
          passes(JudgeInstallSecurity(s, Kind::kFolder))};
}

bool NoMoreThan(const Verdicts& after, const Verdicts& before) {
  return (!after.key_file || before.key_file) && (!after.settings_file || before.settings_file) &&
         (!after.settings_folder || before.settings_folder) &&
         (!after.install_file || before.install_file) &&
         (!after.install_folder || before.install_folder);
}

bool Same(const Verdicts& a, const Verdicts& b) { return NoMoreThan(a, b) && NoMoreThan(b, a); }

void Windows(Reader& in) {
  Security s;
  const std::uint8_t head = in.Byte();
  s.owner = std::string(kSids[head % kSids.size()]);
  s.has_list = (head & 0x80) == 0;
  const std::size_t count = in.Byte() % 12;
  for (std::size_t i = 0; i < count; ++i) {
    Entry e;
    const std::uint8_t type = in.Byte();
    e.type = (type & 1) ? Entry::Type::kDeny : Entry::Type::kAllow;
    e.flags = in.Byte();
    e.mask = in.Word();
    e.sid = std::string(kSids[in.Byte() % kSids.size()]);
    s.list.push_back(e);
  }
  const Verdicts verdicts = Judge(s);
  FUZZ_CHECK(NoMoreThan({verdicts.key_file, verdicts.settings_folder, verdicts.settings_folder,
                         verdicts.install_folder, verdicts.install_folder},
                        {verdicts.key_file, verdicts.settings_file, verdicts.settings_file,
                         verdicts.install_file, verdicts.install_file}),
             "a folder passes what its file check refuses");

  // Deny entries and entries for children only change nothing.
  Security plain = s;
  std::erase_if(plain.list, [](const Entry& e) {
    return e.type == Entry::Type::kDeny || (e.flags & kInheritOnly) != 0;
  });
  FUZZ_CHECK(Same(Judge(plain), verdicts), "a deny or children-only entry changed a verdict");

  // An added allow entry never makes a refusal pass.
  Entry added{Entry::Type::kAllow, in.Byte(), in.Word(),
              std::string(kSids[in.Byte() % kSids.size()])};
  Security more = s;
  more.list.insert(more.list.begin() + static_cast<std::ptrdiff_t>(in.Byte() % (s.list.size() + 1)),
                   added);
  FUZZ_CHECK(NoMoreThan(Judge(more), verdicts), "an added allow entry made a refusal pass");

  // Deny entries alone, under Administrators, refuse nothing.
  Security denied = s;
  denied.owner = "S-1-5-32-544";
  denied.has_list = true;
  for (Entry& e : denied.list) e.type = Entry::Type::kDeny;
  const Verdicts none = Judge(denied);
  FUZZ_CHECK(none.key_file && none.settings_file && none.settings_folder && none.install_file &&
                 none.install_folder,
             "a list of deny entries refused");
}

void Posix(Reader& in) {
  PosixFacts key;
  key.mode = (in.Byte() | (in.Byte() << 8)) & 07777u;
  key.owner = in.Byte() % 4;
  key.user = in.Byte() % 4;
  PosixOwnership own;
  own.mode = key.mode;
  own.owner = key.owner;
  own.user = key.user;
  own.group = in.Byte();
  own.group_is_owners_alone = (in.Byte() & 1) != 0;
  const std::uint8_t extra = in.Byte();
  if (!in.empty()) {
    key.acl = in.Rest();
    own.acl = key.acl;
  }
  const Status k = JudgePosix(key);
  const Status o = JudgePosixOwnership(own);
  FUZZ_CHECK(k.ok() || !k.error().text.empty(), "a refusal without a reason");
  FUZZ_CHECK(o.ok() || !o.error().text.empty(), "a refusal without a reason");
  if (key.mode & 07) FUZZ_CHECK(!k.ok(), "a key file that others may use passed");
  if (key.mode & 02) FUZZ_CHECK(!o.ok(), "a file that others may write passed");

  PosixFacts wider = key;
  wider.mode |= extra & 0777u;
  PosixOwnership wider_own = own;
  wider_own.mode |= extra & 0777u;
  if (!k.ok()) FUZZ_CHECK(!JudgePosix(wider).ok(), "more mode bits made a refusal pass");
  if (!o.ok())
    FUZZ_CHECK(!JudgePosixOwnership(wider_own).ok(), "more mode bits made a refusal pass");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  if (in.Byte() & 1) {
    Windows(in);
  } else {
    Posix(in);
  }
  return 0;
}
