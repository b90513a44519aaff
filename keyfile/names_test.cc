// The key file's names and the checks made before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "keyfile/keyfile.h"

#ifndef _WIN32
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace ostrelay::keyfile {
namespace {

// 240 bytes of name, 5 of ".new-" and up to 10 of ending make 255, the longest name allowed.
TEST(TempNameTest, FitsA255ByteNameAndIsKnownAgain) {
  const std::string longest(255, 'n');
  EXPECT_EQ(TempNameStart("api-key"), "api-key.new-");
  EXPECT_EQ(TempNameStart(longest), std::string(240, 'n') + ".new-");
  // Cut at the start of a character: "é" is 2 bytes.
  std::string accented(239, 'n');
  // The two bytes of "é" are the 240th and 241st, so a cut at 240 would split the character; the
  // start falls back to 239 bytes.
  accented += "\xC3\xA9zz";
  EXPECT_EQ(TempNameStart(accented), std::string(239, 'n') + ".new-");
  // The ending "abcdefghijk" has 11 characters, one too many. In the last case the long name was
  // not cut, so it does not match the start that TempNameStart gives.
  const struct {
    std::string name, candidate;
    bool leftover;
  } cases[] = {
      {"api-key", "api-key.new-a1B2c3", true},
      {"api-key", "api-key.new-4242", true},
      {"api-key", "api-key.new-", false},
      {"api-key", "api-key.new-a1B2c3.txt", false},
      {"api-key", "api-key.new-abcdefghijk", false},
      {"api-key", "api-key", false},
      {"api-key", "other.new-a1B2c3", false},
      {"api", "api-key.new-a1B2c3", false},
      {longest, std::string(240, 'n') + ".new-Zz9999", true},
      {longest, longest + ".new-Zz9999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.candidate);
    EXPECT_EQ(IsLeftoverName(c.name, c.candidate), c.leftover);
  }
}

// Characters are counted, not bytes: four "é" are 8 bytes but give 4, and the first three are
// shown whole. The dots appear only when something was left out.
TEST(AccountHintTest, ThreeCharactersAndTheLength) {
  EXPECT_EQ(AccountHint("sk-live-0123456789"), "\"sk-...\" (18 characters)");
  EXPECT_EQ(AccountHint("ab"), "\"ab\" (2 characters)");
  EXPECT_EQ(AccountHint("x"), "\"x\" (1 character)");
  EXPECT_EQ(AccountHint(""), "\"\" (0 characters)");
  EXPECT_EQ(AccountHint("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"),
            "\"\xC3\xA9\xC3\xA9\xC3\xA9...\" (4 characters)");
}

// The two S-1-5-21 SIDs differ only in their last number: 513 is Domain Users in any domain, while
// 1104 is an ordinary account or group. S-1-5-20 is NETWORK SERVICE, the default reader, and must
// pass.
TEST(JudgeReaderSidTest, WideGroupsAreRefused) {
  const struct {
    const char* sid;
    const char* group;  // "" when accepted
  } cases[] = {
      {"S-1-1-0", "Everyone"},
      {"S-1-5-32-545", "BUILTIN\\Users"},
      {"S-1-5-11", "Authenticated Users"},
      {"S-1-5-4", "INTERACTIVE"},
      {"S-1-5-21-1004336348-1177238915-682003330-513", "Domain Users"},
      {"S-1-5-20", ""},
      {"S-1-5-18", ""},
      {"S-1-5-21-1004336348-1177238915-682003330-1104", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sid);
    const Status s = JudgeReaderSid(c.sid);
    EXPECT_EQ(s.ok() ? "" : s.error().text,
              *c.group == '\0'
                  ? std::string()
                  : "it is " + std::string(c.group) +
                        ", a group that reaches well beyond one account; name the one account "
                        "that runs the deliveries");
  }
}

// Only the last part of the path counts, so a folder called NUL is accepted, while "C:NUL" is a
// device although it has no backslash. Blanks before the extension do not hide a name, as in "aux
// .key". The bytes C2 B9 are a superscript one, which Windows treats as a digit in COM names.
TEST(WindowsDeviceNameTest, ReservedNamesInAnyCaseAndWithAnExtension) {
  const struct {
    const char* path;
    bool device;
  } cases[] = {
      {"NUL", true},
      {"nul", true},
      {"C:\\keys\\CON", true},
      {"D:/x/com1", true},
      {"LPT9.txt", true},
      {"aux .key", true},
      {"CONOUT$", true},
      {"COM\xC2\xB9", true},
      {"\\\\.\\PhysicalDrive0", true},
      {"C:NUL", true},
      {"COM0", false},
      {"COM10", false},
      {"NULL", false},
      {"api-key", false},
      {"C:\\ProgramData\\ostrelay\\api-key", false},
      {"CONSOLE", false},
      {"C:\\NUL\\api-key", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsWindowsDeviceName(c.path), c.device);
  }
}

#ifndef _WIN32
class TargetTest : public ::testing::Test {
 protected:
  // The process number keeps test programs that run at the same time apart. Tests in one process
  // share the folder's name, so TearDown must empty it: create_symlink, for one, throws when its
  // name exists.
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("ostrelay-target-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(TargetTest, OnlyARegularFileOrALinkIsReplaced) {
  std::ofstream(Path("file")) << "old";
  ::mkfifo(Path("fifo").c_str(), 0600);
  std::filesystem::create_directory(Path("folder"));
  std::filesystem::create_symlink(Path("file"), Path("link-to-file"));
  // Nothing creates "none", so this link leads nowhere; that is accepted because a write replaces
  // the link itself.
  std::filesystem::create_symlink(Path("none"), Path("dangling"));
  std::filesystem::create_symlink(Path("fifo"), Path("link-to-fifo"));
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = Path("socket");
  // sun_path is a small fixed array, so a long temporary folder path would overrun it in the copy
  // below. Strictly less also leaves room for the final NUL, which the zeroed address supplies.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  // bind creates the socket's file, and closing the descriptor does not remove it, so CheckTarget
  // still finds a socket there.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(sock);
  const struct {
    std::string name;
    std::string refusal;
  } cases[] = {
      {"absent", ""},
      {"file", ""},
      {"link-to-file", ""},
      {"dangling", ""},
      {"fifo", ": it is a FIFO, not a key file"},
      {"socket", ": it is a socket, not a key file"},
      {"folder", ": it is a folder, not a key file"},
      {"link-to-fifo", ": it is a symbolic link to a FIFO, not to a key file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status s = CheckTarget(Path(c.name));
    EXPECT_EQ(s.ok() ? "" : s.error().text, c.refusal.empty() ? "" : Path(c.name) + c.refusal);
  }
  // A device node needs the right to make one; /dev itself is never used.
  if (::mknod(Path("null").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) {
    // Device 1, 3 is the null device on Linux. Without the right to create it mknod fails and this
    // check is skipped.
    EXPECT_EQ(CheckTarget(Path("null")).error().text,
              Path("null") + ": it is a character device, not a key file");
  }
}

// Three things decide a file's fate: its name must match the pattern, it must be a regular file,
// and no writer may hold its lock. Files outside the pattern appear in neither list; those that
// match but cannot go are reported in kept with a reason.
TEST_F(TargetTest, LeftoversOfItsOwnPatternAreRemovedUnlessBeingWritten) {
  const std::string key = Path("api-key");
  for (const char* name : {"api-key.new-AbC123", "api-key.new-zz9", "api-key.new-busy00",
                           "api-key.old", "other.new-AbC123", "api-key.new-toolongsuffix"}) {
    std::ofstream(Path(name)) << "k";
  }
  std::filesystem::create_directory(Path("api-key.new-dir000"));
  // A flock lock belongs to the open file, not to the process, so RemoveLeftovers meets it as a
  // conflict even though the same process holds it. The descriptor must stay open until that call
  // returns.
  const int busy = ::open(Path("api-key.new-busy00").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  Leftovers found = RemoveLeftovers(key);
  ::close(busy);
  // Folder iteration has no fixed order, so both lists are sorted before they are compared.
  std::sort(found.removed.begin(), found.removed.end());
  std::sort(found.kept.begin(), found.kept.end());
  EXPECT_EQ(found.removed,
            (std::vector<std::string>{Path("api-key.new-AbC123"), Path("api-key.new-zz9")}));
  EXPECT_EQ(found.kept, (std::vector<std::string>{
                            Path("api-key.new-busy00") + ": an ostrelay-key set is writing it now",
                            Path("api-key.new-dir000") + ": it is not a regular file"}));
  for (const char* name : {"api-key.old", "other.new-AbC123", "api-key.new-toolongsuffix"}) {
    EXPECT_TRUE(std::filesystem::exists(Path(name))) << name;
  }
}

TEST_F(TargetTest, ALongNameIsWritten) {
  // With an ending of, say, six characters, an uncut 244-byte name would give a temporary name of
  // 255 bytes and a 245-byte one 256, too long to create. All three sizes exceed 240, so
  // TempNameStart cuts each of them.
  for (std::size_t size : {244u, 245u, 255u}) {
    const std::string path = Path(std::string(size, 'k'));
    const Status s = WriteKeyFile(path, "key", "");
    ASSERT_TRUE(s.ok()) << size << ": " << s.error().text;
    EXPECT_EQ(ReadKeyFile(path).value(), "key");
  }
}
#endif

}  // namespace
}  // namespace ostrelay::keyfile
