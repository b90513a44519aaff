#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/path.h"
#include "platform/platform.h"

namespace ostrelay::platform {
namespace {

Error SystemError(std::string_view op, std::string_view path, int code) {
  return Error{std::string(op) + " " + std::string(path) + ": " + std::strerror(code)};
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A large buffer is filled once, straight through: asking for huge pages
// spares a page fault per 4 KiB, which otherwise costs more than the read.
// Only whole huge pages inside the allocation are marked; failure is harmless.
void PreferLargePages(char* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  if (size < 2 * kHuge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

void PrepareProcess() {}

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

Result<std::string> AbsolutePath(std::string_view path) {
  std::string text(path.empty() ? "." : path);
  if (text.front() != '/') {
    std::string cwd(4096, '\0');
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) return Error{std::string("getwd: ") + std::strerror(errno)};
      cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    text = cwd + "/" + text;
  }
  return CleanPath(text, PathFlavor::kPosix);
}

Result<Buffer> ReadFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return SystemError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return SystemError("read", path, errno);

  // Start with the reported size (plus room to notice growth) and grow if
  // the file turns out to be longer than it claimed.
  std::size_t capacity = static_cast<std::size_t>(st.st_size) + 1;
  if (capacity < 512) capacity = 512;
  std::unique_ptr<char[]> data(new (std::nothrow) char[capacity]);
  if (!data) return SystemError("read", path, ENOMEM);
  PreferLargePages(data.get(), capacity);
  std::size_t size = 0;
  for (;;) {
    if (size == capacity) {
      const std::size_t grown = capacity * 2;
      std::unique_ptr<char[]> bigger(new (std::nothrow) char[grown]);
      if (!bigger) return SystemError("read", path, ENOMEM);
      std::memcpy(bigger.get(), data.get(), size);
      data = std::move(bigger);
      capacity = grown;
    }
    const ssize_t n = ::read(fd.get(), data.get() + size, capacity - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("read", path, errno);
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  return Buffer(std::move(data), size);
}

Result<std::uint64_t> FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return SystemError("stat", path, errno);
  return static_cast<std::uint64_t>(st.st_size);
}

std::string GetEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

LocalTime Now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void WriteStderr(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace ostrelay::platform
