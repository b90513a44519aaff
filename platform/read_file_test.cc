// ReadFile and FileSize on POSIX: whole files of every size class, and the
// refusal of anything that is not a regular file without waiting on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "platform/platform.h"

namespace ostrelay::platform {
namespace {

namespace fs = std::filesystem;

class ReadFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           (std::string("ostrelay-read-").append(std::to_string(::getpid())));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Write(const std::string& name, const std::string& content) const {
    std::ofstream(Path(name), std::ios::binary) << content;
    return Path(name);
  }

  fs::path dir_;
};

// Bytes that differ from page to page, so that a misplaced block shows.
std::string Pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
  return out;
}

TEST_F(ReadFileTest, ReadsWholeFilesOfEverySize) {
  // Around the first buffer, and around the size from which buffers are
  // mapped and made present in one call.
  for (std::size_t size :
       {0u, 1u, 511u, 512u, 513u, (1u << 20) - 2, (1u << 20) - 1, 1u << 20, (3u << 20) + 17}) {
    SCOPED_TRACE(size);
    const std::string content = Pattern(size);
    const std::string path = Write(std::string("f").append(std::to_string(size)), content);
    Result<Buffer> read = ReadFile(path);
    ASSERT_TRUE(read.ok()) << read.error().text;
    ASSERT_EQ(read->size(), size);
    EXPECT_TRUE(read->view() == content);
    Result<std::uint64_t> stat = FileSize(path);
    ASSERT_TRUE(stat.ok()) << stat.error().text;
    EXPECT_EQ(stat.value(), size);
  }
}

TEST_F(ReadFileTest, ReadsPastTheReportedSize) {
  // Files under /proc report size 0 and hold more than the first buffer.
  const std::string path = "/proc/self/maps";
  if (!fs::exists(path)) GTEST_SKIP() << "no " << path;
  Result<Buffer> read = ReadFile(path);
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_GT(read->size(), 512u);
  EXPECT_EQ(read->view().back(), '\n');
}

TEST_F(ReadFileTest, FollowsLinksToRegularFiles) {
  const std::string target = Write("target", "through the link\n");
  fs::create_symlink(target, Path("link"));
  fs::create_symlink("link", Path("link2"));
  for (const std::string& path : {Path("link"), Path("link2")}) {
    Result<Buffer> read = ReadFile(path);
    ASSERT_TRUE(read.ok()) << read.error().text;
    EXPECT_EQ(read->view(), "through the link\n");
  }
}

// The read of path, which must not wait: a reader left waiting on a FIFO is
// released by opening its writing end before the test fails.
std::string ErrorOfReading(const std::string& path, const std::string& fifo) {
  std::future<Result<Buffer>> pending =
      std::async(std::launch::async, [&path] { return ReadFile(path); });
  if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    pending.wait();
    if (writer >= 0) ::close(writer);
    return "(waited)";
  }
  Result<Buffer> read = pending.get();
  return read.ok() ? std::string("(read ").append(std::to_string(read->size())).append(" bytes)")
                   : read.error().text;
}

TEST_F(ReadFileTest, RefusesWhatIsNotARegularFileWithoutWaiting) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  fs::create_symlink(fifo, Path("fifo-link"));
  fs::create_directories(Path("dir"));
  fs::create_symlink(Path("dir"), Path("dir-link"));
  const auto refused = [](const std::string& path) {
    return "read " + path + ": not a regular file";
  };
  const struct {
    std::string path, want;
  } cases[] = {
      {fifo, refused(fifo)},
      {Path("fifo-link"), refused(Path("fifo-link"))},
      {"/dev/null", refused("/dev/null")},
      {"/dev/zero", refused("/dev/zero")},
      // A directory is opened and then refused by the read, in the system's words.
      {Path("dir"), "read " + Path("dir") + ": " + std::strerror(EISDIR)},
      {Path("dir-link"), "read " + Path("dir-link") + ": " + std::strerror(EISDIR)},
      {Path("missing"), "open " + Path("missing") + ": " + std::strerror(ENOENT)},
      {"", std::string("open : ").append(std::strerror(ENOENT))},
  };
  for (const auto& c : cases) {
    if (c.path.rfind("/dev/", 0) == 0 && !fs::exists(c.path)) continue;
    EXPECT_EQ(ErrorOfReading(c.path, fifo), c.want);
  }
}

TEST_F(ReadFileTest, SizeQueryIsUnchangedForSpecialFiles) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  Result<std::uint64_t> size = FileSize(fifo);
  ASSERT_TRUE(size.ok()) << size.error().text;
  EXPECT_EQ(size.value(), 0u);
  EXPECT_TRUE(FileSize(dir_.string()).ok());
  Result<std::uint64_t> missing = FileSize(Path("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "stat " + Path("missing") + ": " + std::strerror(ENOENT));
}

}  // namespace
}  // namespace ostrelay::platform
