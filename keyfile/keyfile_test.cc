#include "keyfile/keyfile.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "keyfile/judge.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ostrelay::keyfile {
namespace {

// Each case: an SDDL text as Windows writes it, and the refusal ("" when it
// passes).
TEST(JudgeAccessListTest, AcceptsWhatIsKeptToAccountsAndRefusesWideGroups) {
  struct Case {
    const char* sddl;
    const char* refusal;
  };
  const Case cases[] = {
      // What ostrelay-key writes, for NETWORK SERVICE and for a gMSA.
      {"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;NS)", ""},
      {"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;S-1-5-21-1004336348-1177238915-682003330-4211)",
       ""},
      {"O:BAG:SYD:PAI(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;S-1-5-20)", ""},
      // Inherited from a folder that lets users in: what a file made in a
      // plain folder gets.
      {"D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)",
       "its access list lets BUILTIN\\Users read it"},
      {"D:(A;;FR;;;WD)", "its access list lets Everyone read it"},
      {"D:(A;;0x1;;;S-1-1-0)", "its access list lets Everyone read it"},
      {"D:(A;;GR;;;AU)", "its access list lets Authenticated Users read it"},
      {"D:(A;;GA;;;IU)", "its access list lets INTERACTIVE read it"},
      {"D:(A;;CCRC;;;AN)", "its access list lets ANONYMOUS LOGON read it"},
      {"D:(A;;FR;;;S-1-5-21-1004336348-1177238915-682003330-513)",
       "its access list lets Domain Users read it"},
      {"D:(A;;FR;;;DG)", "its access list lets Domain Guests read it"},
      {"D:(A;;FR;;;s-1-5-32-546)", "its access list lets BUILTIN\\Guests read it"},
      {"D:(A;;WD;;;WD)", "its access list lets Everyone change who may read it"},
      {"D:(A;;0x80000;;;BU)", "its access list lets BUILTIN\\Users change who may read it"},
      // Rights that give nothing away, a deny entry, an entry for children
      // only, an audit entry in the SACL.
      {"D:(A;;0x100080;;;WD)(A;;FA;;;SY)", ""},
      {"D:(D;;FA;;;WD)(A;;FA;;;SY)", ""},
      {"D:(A;OICIIO;FA;;;BU)(A;;FA;;;SY)", ""},
      {"D:P(A;;FA;;;SY)S:(AU;SA;FR;;;WD)", ""},
      // A conditional entry still counts.
      {"D:(XA;;FR;;;WD;(WIN://SYSAPPID Contains \"x\"))", "its access list lets Everyone read it"},
      // An owner may change the access list at will.
      {"O:BUG:SYD:P(A;;FA;;;SY)", "it is owned by BUILTIN\\Users"},
      {"O:S-1-1-0D:P(A;;FA;;;SY)", "it is owned by Everyone"},
      {"O:S-1-5-21-1004336348-1177238915-682003330-1000G:DUD:P(A;;FA;;;SY)", ""},
      // No access list, or a NULL one: everyone has access.
      {"O:BAG:SY", "it has no access list, so anyone may read it"},
      {"D:NO_ACCESS_CONTROL", "it has no access list, so anyone may read it"},
      {"", "it has no access list, so anyone may read it"},
      // Texts that cannot be judged are refused.
      {"D:(A;;FR;;WD)", "its access list cannot be read"},
      {"D:(A;;QQ;;;WD)", "its access list cannot be read"},
      {"D:(A;;FR;;;WD", "its access list cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sddl);
    const Status s = JudgeAccessList(c.sddl);
    EXPECT_EQ(s.ok() ? "" : s.error().text, c.refusal);
  }
}

// An access ACL as the kernel stores it in system.posix_acl_access.
std::string Acl(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  std::string out;
  const auto put = [&](std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put(2, 4);
  for (const auto& [tag, perm, id] : entries) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  }
  return out;
}

constexpr std::uint32_t kNoId = 0xffffffff;

TEST(JudgePosixTest, OwnerModeAndTheAclSystemdMakes) {
  // systemd's LoadCredential=: root-owned, mode 0400, then user:UID:r--,
  // which shows as 0440 (the mask in the group bits).
  const std::string systemd = Acl(
      {{0x01, 4, kNoId}, {0x02, 4, 1000}, {0x04, 0, kNoId}, {0x10, 4, kNoId}, {0x20, 0, kNoId}});
  struct Case {
    const char* what;
    unsigned mode, owner, user;
    std::string acl;  // none when empty
    std::string refusal;
  };
  const auto opened = [](const char* mode) {
    return "its mode " + std::string(mode) +
           " lets its group or others at it; it must be 0600 or 0400";
  };
  const Case cases[] = {
      {"own 0600", 0600, 1000, 1000, "", ""},
      {"own 0400", 0400, 1000, 1000, "", ""},
      {"root's 0600", 0600, 0, 1000, "", ""},
      {"another's", 0600, 1001, 1000, "",
       "it is owned by uid 1001, neither this account (uid 1000) nor root"},
      {"0640", 0640, 1000, 1000, "", opened("0640")},
      {"0604", 0604, 1000, 1000, "", opened("0604")},
      {"0610", 0610, 1000, 1000, "", opened("0610")},
      {"0644 as root", 0644, 0, 0, "", opened("0644")},
      {"systemd", 0440, 0, 1000, systemd, ""},
      {"systemd, a service running as root", 0400, 0, 0, "", ""},
      {"the ACL names another user", 0440, 0, 1000,
       Acl({{0x01, 4, kNoId},
            {0x02, 4, 1001},
            {0x04, 0, kNoId},
            {0x10, 4, kNoId},
            {0x20, 0, kNoId}}),
       opened("0440")},
      {"the ACL lets the group read", 0440, 0, 1000,
       Acl({{0x01, 4, kNoId},
            {0x02, 4, 1000},
            {0x04, 4, kNoId},
            {0x10, 4, kNoId},
            {0x20, 0, kNoId}}),
       opened("0440")},
      {"the ACL names a group", 0440, 0, 1000,
       Acl({{0x01, 4, kNoId}, {0x04, 0, kNoId}, {0x08, 4, 50}, {0x10, 4, kNoId}, {0x20, 0, kNoId}}),
       opened("0440")},
      {"the mask hides another user's read", 0400, 0, 1000,
       Acl({{0x01, 4, kNoId},
            {0x02, 4, 1001},
            {0x04, 0, kNoId},
            {0x10, 0, kNoId},
            {0x20, 0, kNoId}}),
       ""},
      {"others' bits with an ACL", 0444, 0, 1000, systemd, opened("0444")},
      {"a damaged ACL", 0440, 0, 1000, std::string("\x02\x00\x00\x00\x01", 5), opened("0440")},
      {"an ACL of another version", 0440, 0, 1000, std::string("\x01\x00\x00\x00", 4),
       opened("0440")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PosixFacts facts{c.mode, c.owner, c.user, {}};
    if (!c.acl.empty()) facts.acl = c.acl;
    const Status s = JudgePosix(facts);
    EXPECT_EQ(s.ok() ? "" : s.error().text, c.refusal);
  }
}

TEST(TrimLineEndTest, OneLineEndOnly) {
  EXPECT_EQ(TrimLineEnd("key\n"), "key");
  EXPECT_EQ(TrimLineEnd("key\r\n"), "key");
  EXPECT_EQ(TrimLineEnd("key\n\n"), "key\n");
  EXPECT_EQ(TrimLineEnd("key\r"), "key\r");
  EXPECT_EQ(TrimLineEnd("key \t"), "key \t");
  EXPECT_EQ(TrimLineEnd("\n"), "");
  EXPECT_EQ(TrimLineEnd(""), "");
}

class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ostrelay-keyfile-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(KeyFileTest, WrittenKeyReadsBackAndReplacesTheOldOne) {
  const std::string path = Path("api-key");
  ASSERT_TRUE(WriteKeyFile(path, "first-key", "").ok());
  const Status second = WriteKeyFile(path, "second key\twith=odd \"chars\" %PATH%", "");
  ASSERT_TRUE(second.ok()) << second.error().text;
  const Result<std::string> read = ReadKeyFile(path);
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(read.value(), "second key\twith=odd \"chars\" %PATH%");
  // Nothing is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1);
}

TEST_F(KeyFileTest, EmptyKeyIsNotWritten) {
  const Status s = WriteKeyFile(Path("api-key"), "", "");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "the API key is empty");
  EXPECT_FALSE(std::filesystem::exists(Path("api-key")));
}

#ifndef _WIN32
void WriteRaw(const std::string& path, const std::string& data, mode_t mode) {
  std::ofstream(path, std::ios::binary) << data;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST_F(KeyFileTest, PosixFileIsWrittenOwnerOnly) {
  const std::string path = Path("api-key");
  ASSERT_TRUE(WriteKeyFile(path, "k", "ignored").ok());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(KeyFileTest, PosixTextWithOneLineEndAndBlanksTrimmed) {
  const struct {
    const char* content;
    const char* key;
  } cases[] = {{"key\n", "key"}, {"key\r\n", "key"}, {"key", "key"}, {" key \n", "key"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    WriteRaw(Path("k"), c.content, 0600);
    const Result<std::string> read = ReadKeyFile(Path("k"));
    ASSERT_TRUE(read.ok()) << read.error().text;
    EXPECT_EQ(read.value(), c.key);
  }
}

TEST_F(KeyFileTest, PosixRefusals) {
  std::string p = Path("k");  // not const: the cases return copies of it
  WriteRaw(Path("target"), "key\n", 0600);
  struct Case {
    const char* what;
    std::function<std::string()> make;  // gives the path to read
    std::string refusal;
  };
  const Case cases[] = {
      {"missing", [&] { return Path("none"); },
       "open " + Path("none") + ": No such file or directory"},
      {"empty",
       [&] {
         WriteRaw(p, "", 0600);
         return p;
       },
       p + ": it holds no key"},
      {"a line end alone",
       [&] {
         WriteRaw(p, "\r\n", 0600);
         return p;
       },
       p + ": it holds no key"},
      {"two lines",
       [&] {
         WriteRaw(p, " key \n\n", 0600);
         return p;
       },
       p + ": it holds more than one line"},
      {"UTF-16",
       [&] {
         WriteRaw(p, std::string("\xFF\xFEk\0e\0y\0", 8), 0600);
         return p;
       },
       p + ": it holds a NUL byte (UTF-16 text without a byte-order mark?), which no request "
           "can carry"},
      {"0644",
       [&] {
         WriteRaw(p, "key", 0644);
         return p;
       },
       p + ": its mode 0644 lets its group or others at it; it must be 0600 or 0400"},
      {"too large",
       [&] {
         WriteRaw(p, std::string(kMaxFileSize + 1, 'k'), 0600);
         return p;
       },
       p + ": it is larger than 65536 bytes"},
      {"a symbolic link",
       [&] {
         std::filesystem::create_symlink(Path("target"), Path("link"));
         return Path("link");
       },
       Path("link") + ": it is a symbolic link; name the file itself"},
      {"a FIFO",
       [&] {
         ::mkfifo(Path("fifo").c_str(), 0600);
         return Path("fifo");
       },
       Path("fifo") + ": it is not a regular file"},
      {"a directory", [&] { return dir_.string(); }, dir_.string() + ": it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.make();
    const Result<std::string> read = ReadKeyFile(path);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().text, c.refusal);
  }
  EXPECT_EQ(ReadKeyFile(Path("target") + std::string(1, '\0') + "x").error().text,
            "the key file's name holds a NUL character");
  EXPECT_TRUE(ReadKeyFile(Path("target")).ok());
  EXPECT_EQ(WriteKeyFile(Path("target"), std::string(kMaxFileSize + 1, 'k'), "").error().text,
            "the API key is longer than 65536 bytes");
}

TEST(KeyFileDeviceTest, DevZeroIsRefusedAtOnce) {
  const Result<std::string> read = ReadKeyFile("/dev/zero");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text, "/dev/zero: it is not a regular file");
}
#endif

}  // namespace
}  // namespace ostrelay::keyfile
