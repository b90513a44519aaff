#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "access/change.h"
#include "access/install.h"
#include "access/judge.h"
#include "access/sddl_rows_for_tests.h"
#include "msica/folder.h"

namespace ostrelay::access {
namespace {

// The refusal for a descriptor written as SDDL, "" when it passes; a text
// that does not parse gives the reader's refusal.
template <typename Judge>
std::string Refusal(const char* sddl, Judge judge) {
  const Result<Security> security = SecurityFromSddl(sddl);
  if (!security.ok()) return security.error().text;
  const Status s = judge(security.value());
  return s.ok() ? "" : s.error().text;
}

std::string KeyFileRefusal(const char* sddl) { return Refusal(sddl, JudgeKeyFileSecurity); }

// Each case: a descriptor as Windows writes it, and the refusal ("" when it
// passes).
TEST(JudgeKeyFileSecurityTest, AcceptsWhatIsKeptToAccountsAndRefusesWideGroups) {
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
      // What Wine reports for a file of mode 0644.
      {"O:S-1-5-21-0-0-0-1000D:(A;;FA;;;SY)(A;;FA;;;S-1-5-21-0-0-0-1000)(A;;0x1200a9;;;WD)",
       "its access list lets Everyone read it"},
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
    EXPECT_EQ(KeyFileRefusal(c.sddl), c.refusal);
  }
}

TEST(MapFileGenericRightsTest, GenericBitsBecomeFileRights) {
  EXPECT_EQ(MapFileGenericRights(0x80000000), 0x00120089u);
  EXPECT_EQ(MapFileGenericRights(0x40000000), 0x00120116u);
  EXPECT_EQ(MapFileGenericRights(0x20000000), 0x001200A0u);
  EXPECT_EQ(MapFileGenericRights(0x10000000), 0x001F01FFu);
  EXPECT_EQ(MapFileGenericRights(0x00000001), 0x00000001u);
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
  const auto entry = [](const char* text, const char* whom) {
    return "its ACL entry " + std::string(text) + " lets " + whom +
           " at it; only this account (uid 1000) may be given access";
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
       entry("user:1001:r--", "uid 1001")},
      {"the ACL lets the group read", 0440, 0, 1000,
       Acl({{0x01, 4, kNoId},
            {0x02, 4, 1000},
            {0x04, 4, kNoId},
            {0x10, 4, kNoId},
            {0x20, 0, kNoId}}),
       entry("group::r--", "its group")},
      {"the ACL names a group", 0440, 0, 1000,
       Acl({{0x01, 4, kNoId}, {0x04, 0, kNoId}, {0x08, 4, 50}, {0x10, 4, kNoId}, {0x20, 0, kNoId}}),
       entry("group:50:r--", "gid 50")},
      {"the mask cuts another user's rights to read", 0440, 0, 1000,
       Acl({{0x01, 6, kNoId},
            {0x02, 4, 1000},
            {0x02, 6, 1001},
            {0x04, 0, kNoId},
            {0x10, 4, kNoId},
            {0x20, 0, kNoId}}),
       entry("user:1001:r--", "uid 1001")},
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
      {"an ACL with an unknown tag", 0440, 0, 1000, Acl({{0x01, 4, kNoId}, {0x40, 4, 7}}),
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

constexpr char kSelf[] = "S-1-5-21-1-2-3-1105";

TEST(JudgeSettingsSecurityTest, OwnerAndWideGroupsWithAChangeRight) {
  struct Case {
    const char* sddl;
    Kind kind;
    const char* refusal;
  };
  constexpr Kind kFile = Kind::kFile, kFolder = Kind::kFolder;
  const Case cases[] = {
      // What the MSI and a careful administrator make.
      {"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", kFile, ""},
      {"O:SYD:(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;AU)", kFolder, ""},
      {"O:S-1-5-21-1-2-3-1105D:(A;;FA;;;S-1-5-21-1-2-3-1105)(A;;FR;;;WD)", kFile, ""},
      // What Wine reports for a file of mode 0644 and of mode 0666.
      {"O:S-1-5-21-1-2-3-1105D:(A;;FA;;;SY)(A;;FA;;;S-1-5-21-1-2-3-1105)(A;;0x1200a9;;;WD)", kFile,
       ""},
      {"O:S-1-5-21-1-2-3-1105D:(A;;FA;;;SY)(A;;FA;;;S-1-5-21-1-2-3-1105)(A;;0x12019f;;;WD)", kFile,
       "its access list lets Everyone change it"},
      // Owners.
      {"O:BUD:P(A;;FA;;;SY)", kFile,
       "it is owned by BUILTIN\\Users, neither Administrators, SYSTEM nor this account"},
      {"O:S-1-5-21-1-2-3-1106D:P(A;;FA;;;SY)", kFile,
       "it is owned by S-1-5-21-1-2-3-1106, neither Administrators, SYSTEM nor this account"},
      {"D:P(A;;FA;;;SY)", kFile,
       "it is owned by no one, neither Administrators, SYSTEM nor this account"},
      {"O:BA", kFile, "it has no access list, so anyone may change it"},
      // Each change right for a wide group, on a file and on a folder.
      {"O:BAD:(A;;0x2;;;BU)", kFile, "its access list lets BUILTIN\\Users change it"},
      {"O:BAD:(A;;0x4;;;AU)", kFile, "its access list lets Authenticated Users change it"},
      {"O:BAD:(A;;SD;;;IU)", kFile, "its access list lets INTERACTIVE change it"},
      {"O:BAD:(A;;WD;;;WD)", kFile, "its access list lets Everyone change it"},
      {"O:BAD:(A;;WO;;;AN)", kFile, "its access list lets ANONYMOUS LOGON change it"},
      {"O:BAD:(A;;GW;;;BG)", kFile, "its access list lets BUILTIN\\Guests change it"},
      {"O:BAD:(A;;GA;;;DU)", kFile, "its access list lets Domain Users change it"},
      {"O:BAD:(A;;0x40;;;BU)", kFolder, "its access list lets BUILTIN\\Users change it"},
      {"O:BAD:(A;ID;0x1301bf;;;AU)", kFolder, "its access list lets Authenticated Users change it"},
      // What C:\ gives users: add a subfolder there, and modify what they
      // make (for children only).
      {"O:SYD:(A;CI;0x4;;;BU)(A;OICIIO;GA;;;CO)", kFolder,
       "its access list lets BUILTIN\\Users change it"},
      // Not a change right, not a wide group, for children only, deny.
      {"O:BAD:(A;;0x40;;;BU)", kFile, ""},
      {"O:BAD:(A;;FA;;;S-1-5-21-1-2-3-1106)", kFile, ""},
      {"O:BAD:(A;OICIIO;FA;;;BU)", kFolder, ""},
      {"O:BAD:(D;;FA;;;WD)", kFile, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sddl);
    EXPECT_EQ(
        Refusal(c.sddl, [&](const Security& s) { return JudgeSettingsSecurity(s, c.kind, kSelf); }),
        c.refusal);
  }
}

TEST(JudgeInstallSecurityTest, NoOneButAdministratorsSystemAndTrustedInstaller) {
  struct Case {
    const char* sddl;
    Kind kind;
    const char* refusal;
  };
  constexpr Kind kFile = Kind::kFile, kFolder = Kind::kFolder;
  const Case cases[] = {
      // Program Files, and a file installed there.
      {"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
       "D:PAI(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
       "(A;CIIO;GA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
       "(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
       "(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)",
       kFolder, ""},
      {"O:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)", kFile, ""},
      // A folder made under C:\ by hand: C:\'s entries, inherited.
      {"O:BAD:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)"
       "(A;ID;0x1301bf;;;AU)(A;OICIIOID;SDGXGWGR;;;AU)",
       kFolder, "its access list lets Authenticated Users change it"},
      {"O:BAD:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)"
       "(A;CIID;LC;;;BU)(A;CIID;DC;;;BU)",
       kFolder, "its access list lets BUILTIN\\Users change it"},
      // The task's account, or the one who unpacked it, may not change it.
      {"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1301bf;;;NS)", kFolder,
       "its access list lets S-1-5-20 change it"},
      {"O:S-1-5-21-1-2-3-1105D:P(A;;FA;;;SY)(A;;FA;;;BA)", kFile,
       "it is owned by S-1-5-21-1-2-3-1105, not by Administrators, SYSTEM or TrustedInstaller"},
      // What Wine reports for every file and folder.
      {"O:S-1-5-21-0-0-0-1000D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-0-0-0-1000)"
       "(A;OICI;0x1200a9;;;WD)",
       kFolder,
       "it is owned by S-1-5-21-0-0-0-1000, not by Administrators, SYSTEM or TrustedInstaller"},
      {"O:SY", kFile, "it has no access list, so anyone may change it"},
      // Read and execute for anyone, rights for children only, a deny,
      // CREATOR OWNER that names no one here.
      {"O:BAD:P(A;;FA;;;BA)(A;;0x1200a9;;;WD)(A;OICIIO;FA;;;BU)(D;;FA;;;WD)(A;;FA;;;CO)", kFolder,
       ""},
      {"O:BAD:P(A;;0x40;;;BU)", kFolder, "its access list lets BUILTIN\\Users change it"},
      {"O:BAD:P(A;;0x40;;;BU)", kFile, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sddl);
    EXPECT_EQ(Refusal(c.sddl, [&](const Security& s) { return JudgeInstallSecurity(s, c.kind); }),
              c.refusal);
  }
}

TEST(InstallFolderMendTest, OneLineThatLocksTheFolder) {
  const std::string lock =
      " /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F "
      "*S-1-5-32-545:(OI)(CI)RX";
  for (const char* folder : {"C:\\ostrelay", "C:\\ostrelay\\", "C:\\ostrelay\\\\"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(InstallFolderMend(folder),
              "icacls \"C:\\ostrelay\" /setowner *S-1-5-32-544 /T /C /Q && "
              "icacls \"C:\\ostrelay\" /reset /T /C /Q && icacls \"C:\\ostrelay\"" +
                  lock);
  }
  EXPECT_EQ(InstallFolderMend("D:\\").substr(0, 14), "icacls \"D:\\\" /");
}

// The lists the MSI sets, fed to the judgements that the programs apply:
// what the MSI makes must pass them. The install folder's list is the one
// the installer writes for INSTALLDIR: Administrators and SYSTEM full
// control, Users and the task's account read and execute.
TEST(MsiFolderListsTest, PassTheProgramsJudgements) {
  for (const char* account : {"S-1-5-20", kSelf}) {
    SCOPED_TRACE(account);
    const Result<std::string> data = msica::DataFolderSddl(account);
    const Result<std::string> logs = msica::LogsFolderSddl(account);
    ASSERT_TRUE(data.ok() && logs.ok());
    const std::string install = std::string("O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)") +
                                "(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;" + account + ")";
    for (const std::string& sddl : {data.value(), logs.value(), install}) {
      SCOPED_TRACE(sddl);
      const Result<Security> folder = SecurityFromSddl(sddl);
      ASSERT_TRUE(folder.ok());
      // A file made inside inherits the entries (as ID, no longer OICI).
      Security file = folder.value();
      for (Entry& e : file.list) e.flags = kInherited;
      // A key file made in the data folders passes; in the install folder,
      // which Users may read, it would not.
      EXPECT_EQ(JudgeKeyFileSecurity(file).ok(), sddl != install);
      EXPECT_TRUE(JudgeSettingsSecurity(folder.value(), Kind::kFolder, account).ok());
      EXPECT_TRUE(JudgeSettingsSecurity(file, Kind::kFile, account).ok());
    }
    // Only the administrators may change the install folder; the data
    // folder too, while the logs folder is the account's to write.
    for (const std::string& sddl : {data.value(), install}) {
      EXPECT_TRUE(JudgeInstallSecurity(SecurityFromSddl(sddl).value(), Kind::kFolder).ok());
    }
    EXPECT_EQ(
        JudgeInstallSecurity(SecurityFromSddl(logs.value()).value(), Kind::kFolder).error().text,
        "its access list lets " + std::string(account) + " change it");
  }
}

TEST(JudgePosixOwnershipTest, OwnerModeGroupAndAcl) {
  struct Case {
    const char* what;
    unsigned mode, owner, group, user;
    bool alone;
    std::string acl;  // none when empty
    std::string refusal;
  };
  const std::string writer = Acl(
      {{0x01, 6, kNoId}, {0x02, 6, 1001}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 4, kNoId}});
  const std::string group_writer =
      Acl({{0x01, 6, kNoId}, {0x04, 4, kNoId}, {0x08, 6, 60}, {0x10, 6, kNoId}, {0x20, 4, kNoId}});
  const std::string self_writer = Acl(
      {{0x01, 6, kNoId}, {0x02, 6, 1000}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 4, kNoId}});
  const Case cases[] = {
      {"own 0644", 0644, 1000, 1000, 1000, false, "", ""},
      {"root's 0755 folder", 0755, 0, 0, 1000, false, "", ""},
      {"root's 0444", 0444, 0, 0, 0, false, "", ""},
      {"another's", 0644, 1001, 1001, 1000, false, "",
       "it is owned by uid 1001, neither this account (uid 1000) nor root"},
      {"0666", 0666, 1000, 1000, 1000, true, "", "its mode 0666 lets others change it"},
      {"0777 folder", 0777, 0, 0, 0, true, "", "its mode 0777 lets others change it"},
      {"sticky 1777 folder", 01777, 0, 0, 0, true, "", "its mode 1777 lets others change it"},
      {"0775, a group with other members", 0775, 1000, 50, 1000, false, "",
       "its mode 0775 lets its group (gid 50), which has members besides its owner, change it"},
      {"0664, the owner's own group", 0664, 1000, 1000, 1000, true, "", ""},
      {"an ACL entry for another user", 0664, 1000, 1000, 1000, true, writer,
       "its ACL entry user:1001:rw- lets uid 1001 change it"},
      {"an ACL entry for a group", 0664, 1000, 1000, 1000, true, group_writer,
       "its ACL entry group:60:rw- lets gid 60 change it"},
      {"an ACL entry for this account", 0664, 0, 0, 1000, true, self_writer, ""},
      {"the owning group's entry, others in it", 0664, 1000, 50, 1000, false,
       Acl({{0x01, 6, kNoId}, {0x04, 6, kNoId}, {0x10, 6, kNoId}, {0x20, 4, kNoId}}),
       "its ACL entry group::rw- lets its group (gid 50) change it"},
      {"a damaged ACL falls back on the mode", 0664, 1000, 50, 1000, false,
       std::string("\x02\x00\x00\x00\x01", 5),
       "its mode 0664 lets its group (gid 50), which has members besides its owner, change it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PosixOwnership facts{c.mode, c.owner, c.group, c.user, c.alone, {}};
    if (!c.acl.empty()) facts.acl = c.acl;
    const Status s = JudgePosixOwnership(facts);
    EXPECT_EQ(s.ok() ? "" : s.error().text, c.refusal);
  }
}

}  // namespace
}  // namespace ostrelay::access
