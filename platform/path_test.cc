/*
 * Checks the lexical path functions with tables for both flavours, then AbsolutePath against a
 * real working directory. The lexical tests need no files, so Windows paths are checked on a POSIX
 * build too. AbsolutePath depends on process-wide state, so its tests use a fixture that moves
 * into a temporary directory and moves back afterwards. Those expectations have POSIX form and are
 * partly built from the directory the system reports.
 */
#include "platform/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace ostrelay::platform {
namespace {

constexpr PathFlavor kWin = PathFlavor::kWindows;
constexpr PathFlavor kPosix = PathFlavor::kPosix;

// Both texts are views, which is enough here because the tables fill them from string literals,
// and those outlive the test.
struct Case {
  PathFlavor flavor;
  std::string_view in, want;
};

// Some inputs, such as "//host/share", stand in a table under both flavours with different
// results, so a failure message needs the flavour to tell the rows apart.
std::string Name(PathFlavor flavor) { return flavor == kWin ? "windows " : "posix "; }

// A UNC volume needs at least one character of share name. In "\\host\" the last separator is at
// index 6 of 7 characters, and the search for it stops before index 6, so the result is empty.
TEST(Path, VolumeName) {
  const Case cases[] = {
      {kWin, R"(C:\x\ostrelay.exe)", "C:"},
      {kWin, "c:ostrelay.exe", "c:"},
      {kWin, "z:", "z:"},
      {kWin, R"(1:\x)", ""},
      {kWin, R"(\\host\share\dir\a.exe)", R"(\\host\share)"},
      {kWin, R"(\\host\share)", R"(\\host\share)"},
      {kWin, "//host/share/a.exe", "//host/share"},
      {kWin, R"(\/host/share\a.exe)", R"(\/host/share)"},
      {kWin, R"(\\host)", ""},
      {kWin, R"(\\host\)", ""},
      {kWin, R"(\\host\\share)", ""},
      {kWin, R"(\\\host\share)", ""},
      {kWin, R"(\x\y)", ""},
      {kWin, "ostrelay.exe", ""},
      {kWin, "", ""},
      {kPosix, R"(C:\x)", ""},
      {kPosix, "//host/share/a", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VolumeName(c.in, c.flavor), c.want) << Name(c.flavor) << c.in;
}

// A ".." that has nothing to remove is kept and becomes a floor for later ones. In "..\..\a\..\b"
// the floor stands at 5 after the first two elements; "a" is then added and cut back to length 5,
// and "b" follows, giving "..\..\b".
TEST(Path, CleanPath) {
  const Case cases[] = {
      // Separators: slashes become backslashes, runs become one, no trailing one.
      {kWin, "a/b", R"(a\b)"},
      {kWin, R"(a\\//b\)", R"(a\b)"},
      {kWin, R"(\)", R"(\)"},
      {kWin, "//", R"(\)"},
      {kWin, "C:/", R"(C:\)"},
      {kWin, R"(C:\\)", R"(C:\)"},
      {kWin, R"(C:\x\\y\)", R"(C:\x\y)"},
      // "." and "..".
      {kWin, R"(a\.\b\.)", R"(a\b)"},
      {kWin, R"(C:\x\..\y)", R"(C:\y)"},
      {kWin, R"(C:\..\..\x)", R"(C:\x)"},
      {kWin, R"(\..\a)", R"(\a)"},
      {kWin, R"(..\a)", R"(..\a)"},
      {kWin, R"(..\..\a\..\b)", R"(..\..\b)"},
      {kWin, R"(a\..\..)", ".."},
      {kWin, "c:..", "c:.."},
      {kWin, R"(c:a\..\..\b)", R"(c:..\b)"},
      // Empty results.
      {kWin, "", "."},
      {kWin, ".", "."},
      {kWin, R"(.\)", "."},
      {kWin, R"(a\..)", "."},
      {kWin, "C:", "C:."},
      {kWin, R"(C:a\..)", "C:."},
      // UNC volumes.
      {kWin, R"(\\host\share\..\x)", R"(\\host\share\x)"},
      {kWin, "//host/share/", R"(\\host\share\)"},
      {kWin, "//host/share", R"(\\host\share)"},
      {kWin, R"(\\host)", R"(\host)"},
      // A relative path never turns into one on a drive.
      {kWin, R"(a\..\C:\x)", R"(.\C:\x)"},

      {kPosix, "a//b/./c/..", "a/b"},
      {kPosix, "a/b/", "a/b"},
      {kPosix, "/", "/"},
      {kPosix, "//", "/"},
      {kPosix, "/../a", "/a"},
      {kPosix, "/a/b/../../..", "/"},
      {kPosix, "../a", "../a"},
      {kPosix, "../../a/../b", "../../b"},
      {kPosix, "", "."},
      {kPosix, "./", "."},
      {kPosix, "a/..", "."},
      {kPosix, R"(a\b\..)", R"(a\b\..)"},
      {kPosix, "C:", "C:"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CleanPath(c.in, c.flavor), c.want) << Name(c.flavor) << c.in;
}

// For "C:\\h\s\..\p" the text after the drive is "\\h\s\..\", which is cut to a single leading
// separator before cleaning. Left doubled, "\\h\s" would be taken for a UNC volume that ".."
// cannot shorten, and the result would not be "C:\h".
TEST(Path, DirectoryPart) {
  const Case cases[] = {
      // Drive letters.
      {kWin, R"(C:\x\ostrelay.exe)", R"(C:\x)"},
      {kWin, R"(C:\ostrelay.exe)", R"(C:\)"},
      {kWin, "c:ostrelay.exe", "c:."},
      {kWin, R"(c:bin\ostrelay.exe)", R"(c:bin)"},
      {kWin, "C:/x/y/ostrelay.exe", R"(C:\x\y)"},
      {kWin, R"(C:\x\\\ostrelay.exe)", R"(C:\x)"},
      {kWin, R"(C:\x\)", R"(C:\x)"},
      {kWin, R"(C:\x\..\..\ostrelay.exe)", R"(C:\)"},
      // UNC shares: the root of the share keeps its separator; a volume with
      // nothing after it is returned alone.
      {kWin, R"(\\host\share\dir\a.exe)", R"(\\host\share\dir)"},
      {kWin, R"(\\host\share\a.exe)", R"(\\host\share\)"},
      {kWin, R"(\\host\share)", R"(\\host\share)"},
      {kWin, "//host/share/a.exe", R"(\\host\share\)"},
      {kWin, "//host/share/dir//sub/a.exe", R"(\\host\share\dir\sub)"},
      {kWin, R"(\\host\share\..\a.exe)", R"(\\host\share\)"},
      // Separators doubled after a volume are one separator, not a new volume.
      {kWin, R"(\\h\s\\a\b\..\..\p)", R"(\\h\s\)"},
      {kWin, R"(C:\\h\s\..\p)", R"(C:\h)"},
      // Without a volume.
      {kWin, "ostrelay.exe", "."},
      {kWin, "ostrelay", "."},
      {kWin, "", "."},
      {kWin, R"(.\ostrelay.exe)", "."},
      {kWin, R"(..\ostrelay.exe)", ".."},
      {kWin, R"(bin\ostrelay.exe)", "bin"},
      {kWin, "a/b\\c.exe", R"(a\b)"},
      {kWin, "bin//x/../ostrelay.exe", "bin"},
      {kWin, R"(\ostrelay.exe)", R"(\)"},
      {kWin, R"(\..\ostrelay.exe)", R"(\)"},

      {kPosix, "/usr/bin/ostrelay", "/usr/bin"},
      {kPosix, "/ostrelay", "/"},
      {kPosix, "//usr//bin//ostrelay", "/usr/bin"},
      {kPosix, "/../ostrelay", "/"},
      {kPosix, "ostrelay", "."},
      {kPosix, "", "."},
      {kPosix, "./ostrelay", "."},
      {kPosix, "bin/ostrelay", "bin"},
      {kPosix, "../x/../ostrelay", ".."},
      {kPosix, "a/b/", "a/b"},
      {kPosix, R"(C:\x\ostrelay.exe)", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirectoryPart(c.in, c.flavor), c.want) << Name(c.flavor) << c.in;
  }
}

// The separator is added even when one side is empty, so an empty directory gives a rooted path
// and an empty name leaves a trailing separator.
TEST(Path, JoinPath) {
  const struct {
    PathFlavor flavor;
    std::string_view dir, name, want;
  } cases[] = {
      {kWin, R"(C:\dir)", "vqt-uk.id", R"(C:\dir\vqt-uk.id)"},
      {kWin, R"(C:\)", "vqt-uk.id", R"(C:\\vqt-uk.id)"},  // plain concatenation at a root
      {kWin, R"(\\host\share)", "a", R"(\\host\share\a)"},
      {kWin, "", "a", R"(\a)"},
      {kPosix, "/opt/ostrelay", "vqt-uk.id", "/opt/ostrelay/vqt-uk.id"},
      {kPosix, "/", "ostrelay.properties", "//ostrelay.properties"},
      {kPosix, "dir", "", "dir/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPath(c.dir, c.name, c.flavor), c.want) << Name(c.flavor) << c.dir;
  }
  // The default flavour depends on the build, so the result is compared with the explicit call and
  // not with a literal.
  EXPECT_EQ(JoinPath("d", "f"), JoinPath("d", "f", kNativePathFlavor));
}

// Runs each test in a fresh working directory and restores the old one.
class AbsolutePathTest : public testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() / ("ostrelay-path-" + std::to_string(::getpid()));
    // The extra level puts the parent of the working directory inside the test's own tree.
    std::filesystem::create_directories(dir_ / "sub");
    std::filesystem::current_path(dir_ / "sub");
    // Read back from the system because the temporary directory may be reached through a symbolic
    // link. The working directory is reported with links resolved, and AbsolutePath builds on that
    // form.
    cwd_ = std::filesystem::current_path().string();
  }
  void TearDown() override {
    // Leaving comes before deleting: a process whose working directory has been removed can no
    // longer ask for its path, which the next SetUp does first.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path old_, dir_;
  std::string cwd_;
};

TEST_F(AbsolutePathTest, JoinsRelativeTextToTheWorkingDirectory) {
  const std::string parent = std::filesystem::path(cwd_).parent_path().string();
  const struct {
    // Owned strings, since several expected texts are concatenations, and views of those
    // temporaries would dangle once the table is built.
    std::string in, want;
  } cases[] = {
      {"", cwd_},
      {".", cwd_},
      {"./", cwd_},
      {"a", cwd_ + "/a"},
      {"a//b/../c/", cwd_ + "/a/c"},
      {"..", parent},
      {"../x", parent + "/x"},
      {"/", "/"},
      {"/abs//p/./q/..", "/abs/p"},
      {"/../x", "/x"},
  };
  for (const auto& c : cases) {
    const Result<std::string> got = AbsolutePath(c.in);
    // A failed result has no value to compare, so this ends the test body at once; TearDown still
    // runs.
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().text;
    EXPECT_EQ(got.value(), c.want) << c.in;
  }
}

TEST_F(AbsolutePathTest, WorksFromTheRoot) {
  // The root already ends in a separator, so joining "a" to it gives "//a", which cleaning must
  // reduce to "/a". TearDown leaves the root again.
  std::filesystem::current_path("/");
  const struct {
    std::string_view in, want;
  } cases[] = {{"", "/"}, {"a", "/a"}, {"..", "/"}, {"a/..", "/"}};
  for (const auto& [in, want] : cases) {
    const Result<std::string> got = AbsolutePath(in);
    ASSERT_TRUE(got.ok()) << in << ": " << got.error().text;
    EXPECT_EQ(got.value(), want) << in;
  }
}

}  // namespace
}  // namespace ostrelay::platform
