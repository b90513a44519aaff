// The Windows layer, run under Wine by scripts/build-windows. System texts
// differ between Wine and Windows, so errors are checked for their shape.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "platform/path.h"
#include "platform/platform.h"

namespace ostrelay::platform {
namespace {

namespace fs = std::filesystem;

// "OP PATH: TEXT" with TEXT one line, without a trailing line end, and a
// message of the system's rather than the fallback for unknown codes.
void ExpectFileError(const std::string& got, const std::string& op, const std::string& path) {
  // The ASSERT also guards the next substr, which throws when got is shorter than prefix. A
  // failure here leaves only this helper, and the calling test goes on.
  const std::string prefix = op + " " + path + ": ";
  ASSERT_EQ(got.substr(0, prefix.size()), prefix) << got;
  const std::string text = got.substr(prefix.size());
  // regex_match must cover the whole text, so a line break anywhere, a trailing blank or an empty
  // text fails.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"([^\r\n]*[^\s])"))) << got;
  // SystemText falls back to these words when the system has no message for a code.
  EXPECT_EQ(text.find("winapi error #"), std::string::npos) << got;
}

// Each test runs in a fresh directory, which is also the working directory.
class WindowsTest : public testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    // The process id keeps concurrent runs apart. Tests within one process reuse the name, which
    // works because TearDown removes the tree each time.
    dir_ =
        fs::temp_directory_path() / ("ostrelay-windows-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(dir_ / "sub");
    fs::current_path(dir_ / "sub");
    // Read back from the system rather than built from dir_, so that expected paths have the
    // spelling the system reports for the working directory.
    cwd_ = Utf8(fs::current_path());
  }
  void TearDown() override {
    // Leave the directory first: Windows does not remove a directory that is a process's working
    // directory.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  static std::string Utf8(const fs::path& p) {
    // u8string gives UTF-8 as char8_t, copied here byte by byte into a plain string.
    // path::string() would use the native narrow encoding, which need not be UTF-8.
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
  }
  static void Write(const fs::path& p, const std::string& content) {
    // Binary mode keeps "\n" from being written as "\r\n", which would change the sizes. The
    // temporary stream closes at the end of the statement, so the file is complete before it is
    // read.
    std::ofstream(p, std::ios::binary) << content;
  }

  fs::path old_, dir_;
  std::string cwd_;
};

TEST_F(WindowsTest, AbsolutePath) {
  const std::string& cwd = cwd_;
  // For a working directory of C:\T\sub, parent is C:\T and drive is "C:". The drive takes the
  // temp directory to be on a lettered drive, not on a share.
  const std::string parent = cwd.substr(0, cwd.rfind('\\'));
  const std::string drive = cwd.substr(0, 2);
  const struct {
    std::string in, want;
  } cases[] = {
      {"", cwd},
      {".", cwd},
      {"a/b/../c/", cwd + "\\a\\c"},
      {"..\\x", parent + "\\x"},
      {"\\abs\\.\\p\\", drive + "\\abs\\p"},  // rooted on the current drive
      {"C:/x//y/..", "C:\\x"},
      {"C:\\..\\..", "C:\\"},
      {R"(\\host\share\a\..)", R"(\\host\share\)"},  // the share's root
      {R"(//host/share/a/b)", R"(\\host\share\a\b)"},
      {"\xC3\xA9t\xC3\xA9", cwd + "\\\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    const Result<std::string> got = AbsolutePath(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().text;
    EXPECT_EQ(got.value(), c.want) << c.in;
  }
}

TEST_F(WindowsTest, JoinPathConcatenatesWithABackslash) {
  EXPECT_EQ(JoinPath("C:\\dir", "vqt-uk.id"), "C:\\dir\\vqt-uk.id");
  // A separator is added even when the directory already ends in one, hence two backslashes here.
  EXPECT_EQ(JoinPath("C:\\", "vqt-uk.id"), "C:\\\\vqt-uk.id");
}

TEST_F(WindowsTest, ReadsAndSizesFilesByUtf8Names) {
  const std::string name = "d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC.bin";  // "déjà €.bin"
  // The explicit length 5 keeps the NUL and what follows it; the content is 70005 bytes. A read
  // that stopped at the NUL or translated line ends would not match.
  const std::string content = std::string("a\0b\r\n", 5) + std::string(70000, 'x');
  const fs::path file(std::u8string(name.begin(), name.end()));
  Write(file, content);

  // The same file by its relative and by its absolute name.
  for (const std::string& path : {name, Utf8(fs::current_path() / file)}) {
    Result<Buffer> read = ReadFile(path);
    ASSERT_TRUE(read.ok()) << read.error().text;
    EXPECT_EQ(read->view(), content);
    Result<std::uint64_t> size = FileSize(path);
    ASSERT_TRUE(size.ok()) << size.error().text;
    EXPECT_EQ(size.value(), content.size());
  }
  Write("empty", "");
  Result<Buffer> empty = ReadFile("empty");
  ASSERT_TRUE(empty.ok()) << empty.error().text;
  EXPECT_EQ(empty->size(), 0u);
}

TEST_F(WindowsTest, FileErrorsCarryTheOperationPathAndSystemText) {
  fs::create_directories("folder");
  // The length 3 keeps the NUL inside the name. A name cut at it would be reported as "a", and the
  // prefix check would fail.
  const std::string nul("a\0b", 3);
  for (const std::string& path : {std::string("missing.bin"), std::string("no\\such\\dir\\f"),
                                  std::string("folder"), std::string(""), nul}) {
    SCOPED_TRACE(path);
    Result<Buffer> read = ReadFile(path);
    ASSERT_FALSE(read.ok());
    ExpectFileError(read.error().text, "open", path);
  }
  // The folder is not in this list, since GetFileAttributesEx answers for directories as well.
  for (const std::string& path : {std::string("missing.bin"), std::string(""), nul}) {
    SCOPED_TRACE(path);
    Result<std::uint64_t> size = FileSize(path);
    ASSERT_FALSE(size.ok());
    ExpectFileError(size.error().text, "GetFileAttributesEx", path);
  }
  // A missing file and a missing directory are told apart by the system.
  const auto text = [](const std::string& path) {
    // Drops "open PATH: ", as the differing paths alone would make any two errors unequal. The
    // first ": " is the right one because neither path used below contains it.
    const std::string error = ReadFile(path).error().text;
    return error.substr(error.find(": ") + 2);
  };
  EXPECT_NE(text("missing.bin"), text("no\\such\\dir\\f"));
}

// Devices and pipes open at once and are refused before anything is read
// from them: a read from this pipe, whose server never writes, would wait.
TEST_F(WindowsTest, RefusesWhatIsNotADiskFile) {
  const std::string pipe = "\\\\.\\pipe\\ostrelay-test-" + std::to_string(::GetCurrentProcessId());
  // Widening char by char is enough because the name is pure ASCII.
  const std::wstring wide_pipe(pipe.begin(), pipe.end());
  const HANDLE server = ::CreateNamedPipeW(wide_pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                                           4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << ::GetLastError();
  for (const std::string& path : {std::string("NUL"), pipe}) {
    Result<Buffer> read = ReadFile(path);
    ASSERT_FALSE(read.ok()) << path;
    // The open succeeded, so the operation is "read", and the reason is the program's own wording,
    // which can be compared exactly even under Wine.
    EXPECT_EQ(read.error().text, "read " + path + ": not a regular file");
  }
  ::CloseHandle(server);
}

TEST_F(WindowsTest, EnvironmentNamesMatchWithoutRegardToCase) {
  const std::wstring long_value(5000, L'v');
  ASSERT_TRUE(::SetEnvironmentVariableW(L"OSTRELAY_Test_Var", L"v\u00E4lue \u20AC"));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"OSTRELAY_TEST_LONG", long_value.c_str()));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"OSTRELAY_TEST_EMPTY", L""));
  // Set as Test_Var and looked up as test_VAR. The value comes back as UTF-8: U+00E4 is C3 A4 and
  // U+20AC is E2 82 AC.
  EXPECT_EQ(GetEnv("ostrelay_test_VAR"), "v\xC3\xA4lue \xE2\x82\xAC");
  EXPECT_EQ(GetEnv("OSTRELAY_TEST_LONG"), std::string(5000, 'v'));
  EXPECT_EQ(GetEnv("OSTRELAY_TEST_EMPTY"), "");
  // An absent variable and an empty name give the same result as a variable set to nothing.
  EXPECT_EQ(GetEnv("OSTRELAY_TEST_ABSENT"), "");
  EXPECT_EQ(GetEnv(""), "");
  // 19 is the 17 characters of the name, the NUL and the x. The variable must still be set here: a
  // lookup that stopped at the NUL would find it and return its value.
  EXPECT_EQ(GetEnv(std::string("OSTRELAY_Test_Var\0x", 19)), "");
  ::SetEnvironmentVariableW(L"OSTRELAY_Test_Var", nullptr);
  ::SetEnvironmentVariableW(L"OSTRELAY_TEST_LONG", nullptr);
  ::SetEnvironmentVariableW(L"OSTRELAY_TEST_EMPTY", nullptr);
}

}  // namespace
}  // namespace ostrelay::platform
