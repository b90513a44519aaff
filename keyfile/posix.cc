// The key file on POSIX systems: the key as text in a file that only its
// owner can read, checked as ssh checks a private key.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "access/judge.h"
#include "access/reader_posix.h"
#include "keyfile/keyfile.h"

namespace ostrelay::keyfile {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Error Refusal(const std::string& path, std::string_view why) {
  return Error{path + ": " + std::string(why)};
}

Error SystemError(std::string_view op, const std::string& path, int code) {
  return Error{std::string(op) + " " + path + ": " + std::strerror(code)};
}

Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{std::strerror(errno)};
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Result<std::string> ReadKeyFile(const std::string& path) {
  // The system would take a NUL as the end of the name and open another file.
  if (path.find('\0') != std::string::npos)
    return Error{"the key file's name holds a NUL character"};
  // O_NONBLOCK: a FIFO without a writer, or a device, must not hold the
  // open; O_NOFOLLOW: a link planted in the file's place is not followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ELOOP) return Refusal(path, "it is a symbolic link; name the file itself");
    return SystemError("open", path, errno);
  }
  Descriptor file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return SystemError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Refusal(path, "it is not a regular file");
  access::PosixFacts facts;
  facts.mode = st.st_mode & 07777;
  facts.owner = st.st_uid;
  facts.user = ::geteuid();
  if ((facts.mode & 077) != 0) facts.acl = access::ReadAccessAcl(fd);
  if (Status s = access::JudgePosix(facts); !s.ok()) return Refusal(path, s.error().text);
  if (st.st_size > static_cast<off_t>(kMaxFileSize)) {
    return Refusal(path, "it is larger than " + std::to_string(kMaxFileSize) + " bytes");
  }

  // Read one byte past the limit, in case the file grew since fstat.
  std::string data(kMaxFileSize + 1, '\0');
  std::size_t size = 0;
  while (size < data.size()) {
    const ssize_t n = ::read(fd, data.data() + size, data.size() - size);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return SystemError("read", path, errno);
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  if (size > kMaxFileSize) {
    return Refusal(path, "it is larger than " + std::to_string(kMaxFileSize) + " bytes");
  }
  const std::string_view key = TrimLineEnd(std::string_view(data.data(), size));
  if (key.empty()) return Refusal(path, "it holds no key");
  return std::string(key);
}

Status WriteKeyFile(const std::string& path, std::string_view key, const std::string&) {
  if (key.empty()) return Error{"the API key is empty"};
  if (key.size() > kMaxFileSize) {
    return Error{"the API key is longer than " + std::to_string(kMaxFileSize) + " bytes"};
  }
  std::string temp = path + ".new-XXXXXX";
  // mkstemp makes the file with mode 0600, owned by this account.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return SystemError("create", temp, errno);
  Descriptor file(fd);
  const auto fail = [&](std::string_view op, int code) {
    ::unlink(temp.c_str());
    return SystemError(op, temp, code);
  };
  if (::fchmod(fd, 0600) != 0) return fail("chmod", errno);
  if (Status s = WriteAll(fd, key); !s.ok()) {
    ::unlink(temp.c_str());
    return Error{"write " + temp + ": " + s.error().text};
  }
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return SystemError("rename", path, code);
  }
  // The rename itself is made durable with the directory.
  const int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace ostrelay::keyfile
