/*
 * Writes and reads real key files in a temporary folder that the fixture creates before each test
 * and removes after it. The common tests cover the round trip, replacement and the empty key. The
 * POSIX tests lay down raw bytes with a chosen mode, or a link, FIFO or folder, and compare
 * ReadKeyFile's refusal in full, path included.
 */
#include "keyfile/keyfile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ostrelay::keyfile {
namespace {

// What is left over matters to TidyKey: it refuses the remaining line feed of "key\n\n" as a
// second line and a lone carriage return as a character no request can carry.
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
    // The fixture object's address serves as the number in the folder's name.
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
  // Quotes, the equals sign, the inner tab and %PATH% must come back byte for byte, with nothing
  // expanded or unquoted.
  const Status second = WriteKeyFile(path, "second key\twith=odd \"chars\" %PATH%", "");
  ASSERT_TRUE(second.ok()) << second.error().text;
  const Result<std::string> read = ReadKeyFile(path);
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(read.value(), "second key\twith=odd \"chars\" %PATH%");
  // Nothing is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++files;
  // A count of 1 shows that the temporary file of each write was renamed onto the target and not
  // left behind.
  EXPECT_EQ(files, 1);
}

TEST_F(KeyFileTest, EmptyKeyIsNotWritten) {
  const Status s = WriteKeyFile(Path("api-key"), "", "");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "the API key is empty");
  // The refusal must come before the target is created, or an empty file would stay behind.
  EXPECT_FALSE(std::filesystem::exists(Path("api-key")));
}

#ifndef _WIN32
// The stream is a temporary, closed at the end of its statement, so the data is written out before
// chmod. The explicit chmod makes the mode exact whatever the umask is. An existing file is
// truncated, which lets cases reuse one path.
void WriteRaw(const std::string& path, const std::string& data, mode_t mode) {
  std::ofstream(path, std::ios::binary) << data;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST_F(KeyFileTest, PosixFileIsWrittenOwnerOnly) {
  const std::string path = Path("api-key");
  ASSERT_TRUE(WriteKeyFile(path, "k", "ignored").ok());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode but keeps setuid, setgid and sticky, so those
  // must be clear too.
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
  // make runs only when its case is reached: several cases write different content to the same
  // path p, and making them all beforehand would leave just the last.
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
         // Trimming takes one line feed and the leading blank, leaving "key \n"; the line feed
         // still there is the reason given.
         WriteRaw(p, " key \n\n", 0600);
         return p;
       },
       p + ": it holds more than one line"},
      {"UTF-16",
       [&] {
         // The length 8 keeps the NUL bytes in the string. A key file is not decoded as a key
         // source file is, so the mark FF FE passes as ordinary bytes and the first NUL is what
         // gets refused.
         WriteRaw(p, std::string("\xFF\xFEk\0e\0y\0", 8), 0600);
         return p;
       },
       p + ": it holds a NUL byte (UTF-16 text without a byte-order mark?), which no request "
           "can carry"},
      {"0644",
       [&] {
         // 0644 & 077 is 044; the 4 for others rules out the ACL exception in JudgePosix, which
         // needs that digit to be 0.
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
         // The target is itself a good key file, as the check after the loop confirms, so the link
         // alone causes the refusal.
         std::filesystem::create_symlink(Path("target"), Path("link"));
         return Path("link");
       },
       Path("link") + ": it is a symbolic link; name the file itself"},
      {"a FIFO",
       [&] {
         ::mkfifo(Path("fifo").c_str(), 0600);
         // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the
         // test here.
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
  // A C system call would stop at the NUL and open "target", a valid key file, so the name must be
  // refused before it gets that far.
  EXPECT_EQ(ReadKeyFile(Path("target") + std::string(1, '\0') + "x").error().text,
            "the key file's name holds a NUL character");
  EXPECT_TRUE(ReadKeyFile(Path("target")).ok());
  EXPECT_EQ(WriteKeyFile(Path("target"), std::string(kMaxKeySize + 1, 'k'), "").error().text,
            "the API key is longer than 65536 bytes");
}

// /dev/zero never reaches an end of file, so the refusal has to rest on the file type and not on
// reading it through.
TEST(KeyFileDeviceTest, DevZeroIsRefusedAtOnce) {
  const Result<std::string> read = ReadKeyFile("/dev/zero");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text, "/dev/zero: it is not a regular file");
}
#endif

}  // namespace
}  // namespace ostrelay::keyfile
