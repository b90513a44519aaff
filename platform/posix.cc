#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "base/out_of_memory.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "platform/read_file.h"

// Linux 5.14 and later; older headers lack the name.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace ostrelay::platform {
namespace {

// Buffers from this size up are mapped and made present in one call; the
// many page faults of filling them otherwise cost more than the read.
constexpr std::size_t kMappedBuffer = std::size_t{1} << 20;

// Kernels before 5.14 refuse MADV_POPULATE_WRITE with EINVAL.
std::atomic<bool> populate_advice{true};

// Only whole huge pages inside the mapping are marked; failure is harmless.
void PreferHugePages(char* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): an address for the kernel, never dereferenced
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data, (void)size;
#endif
}

char* Map(std::size_t size, int extra_flags) {
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | extra_flags, -1, 0);
  return data == MAP_FAILED ? nullptr : static_cast<char*>(data);
}

}  // namespace

namespace sys {

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// O_NONBLOCK keeps the open of a FIFO without a writer, or of a device,
// from waiting; a regular file is read as usual once it is cleared.
Status InputFile::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Error{std::strerror(errno)};
  handle_ = fd;
  return {};
}

Status InputFile::Describe(FileKind& kind, std::uint64_t& size) {
  const int fd = static_cast<int>(handle_);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error{std::strerror(errno)};
  kind = S_ISREG(st.st_mode)   ? FileKind::kRegular
         : S_ISDIR(st.st_mode) ? FileKind::kDirectory
                               : FileKind::kOther;
  size = static_cast<std::uint64_t>(st.st_size);
  if (kind != FileKind::kOther) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return {};
}

Status InputFile::ReadSome(char* data, std::size_t size, std::size_t& got) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), data, size);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return {};
    }
    if (errno != EINTR) return Error{std::strerror(errno)};
  }
}

// Large buffers: huge pages where the kernel has them, then every page made
// present by one madvise (MADV_POPULATE_WRITE), or by MAP_POPULATE on
// kernels without it. A kernel that cannot make the pages present reports
// memory exhaustion here rather than at a page fault during the read.
char* AllocateBuffer(std::size_t size) {
  if (size < kMappedBuffer) return new (std::nothrow) char[size];
  if (populate_advice.load(std::memory_order_relaxed)) {
    char* data = Map(size, 0);
    if (data == nullptr) return nullptr;
    PreferHugePages(data, size);
    if (::madvise(data, size, MADV_POPULATE_WRITE) == 0) return data;
    const int error = errno;
    if (error != EINVAL) {
      if (error != ENOMEM) return data;  // the pages come by faults instead
      ::munmap(data, size);
      return nullptr;
    }
    populate_advice.store(false, std::memory_order_relaxed);
    ::munmap(data, size);
  }
  return Map(size, MAP_POPULATE);
}

void ReleaseBuffer(char* data, std::size_t size) {
  if (data == nullptr) return;
  if (size < kMappedBuffer) {
    delete[] data;
  } else {
    ::munmap(data, size);
  }
}

std::string OutOfMemoryText() { return std::strerror(ENOMEM); }

}  // namespace sys

// A write to a closed pipe must come back as EPIPE rather than end the
// process, and standard descriptors that the starting process left closed
// are opened on /dev/null, so that no file or connection the program opens
// later takes their numbers and receives what is meant for standard error.
void PrepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd, as every lower one is open by now.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened > fd) ::close(opened);
  }
}

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

namespace {

Error GetwdError(int code) { return Error{std::string("getwd: ") + std::strerror(code)}; }

Result<std::string> MakeAbsolute(std::string_view path) {
  std::string text(path.empty() ? "." : path);
  if (text.front() != '/') {
    std::string cwd(4096, '\0');
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) return GetwdError(errno);
      cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    text = cwd + "/" + text;
  }
  return CleanPath(text, PathFlavor::kPosix);
}

}  // namespace

Result<std::string> AbsolutePath(std::string_view path) {
  return CatchOutOfMemory([&] { return MakeAbsolute(path); },
                          []() -> Result<std::string> { return GetwdError(ENOMEM); });
}

Result<std::uint64_t> FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return sys::FileError("stat", path, std::strerror(errno));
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

// Writes until every byte is out or the descriptor fails for good: a short
// write goes on with the rest, EINTR is retried, and a descriptor left in
// non-blocking mode by another process is waited for. A closed or broken
// standard error (EBADF, EPIPE) loses the text and nothing else.
void WriteStderr(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{STDERR_FILENO, POLLOUT, 0};
      if (::poll(&out, 1, -1) < 0 && errno != EINTR) return;
    } else {
      return;
    }
  }
}

}  // namespace ostrelay::platform
