// The key file on POSIX systems: the key as text in a file that only its
// owner can read, checked as ssh checks a private key.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "access/judge.h"
#include "access/reader_posix.h"
#include "keyfile/keyfile.h"
#include "keyfile/stored.h"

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

// path's folder part, with its last slash ("" for a bare name), and its
// last part.
std::string FolderPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string NameOf(const std::string& path) { return path.substr(FolderPart(path).size()); }

// What a file of this mode is, for a refusal; empty for a regular file.
std::string KindOf(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Removes one leftover unless a running WriteKeyFile holds its lock.
Status RemoveLeftover(const std::string& leftover) {
  const int fd =
      ::open(leftover.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return Error{std::strerror(errno)};
  Descriptor file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error{std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return Error{"it is not a regular file"};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Error{"an ostrelay-key set is writing it now"};
    return Error{std::strerror(errno)};
  }
  if (::unlink(leftover.c_str()) != 0) return Error{std::strerror(errno)};
  return {};
}

}  // namespace

Result<std::string> ReadStoredKey(const std::string& path) {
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
  data.resize(size);
  return data;
}

Status CheckTarget(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Error{"the file's name holds a NUL character"};
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return SystemError("stat", path, errno);
  }
  if (!S_ISLNK(st.st_mode)) {
    const std::string kind = KindOf(st.st_mode);
    if (kind.empty()) return {};
    return Refusal(path, "it is " + kind + ", not a key file");
  }
  // The link itself is replaced; what it leads to tells what was meant.
  if (::stat(path.c_str(), &st) != 0) return {};
  const std::string kind = KindOf(st.st_mode);
  if (kind.empty()) return {};
  return Refusal(path, "it is a symbolic link to " + kind + ", not to a key file");
}

Status CheckAccount(const std::string&) { return {}; }

Leftovers RemoveLeftovers(const std::string& path) {
  Leftovers found;
  const std::string name = NameOf(path);
  DIR* listing = ::opendir(DirectoryOf(path).c_str());
  if (listing == nullptr) return found;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (IsLeftoverName(name, entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& leftover : names) {
    const std::string full = FolderPart(path) + leftover;
    if (Status s = RemoveLeftover(full); s.ok()) {
      found.removed.push_back(full);
    } else {
      found.kept.push_back(full + ": " + s.error().text);
    }
  }
  return found;
}

Status WriteKeyFile(const std::string& path, std::string_view key, const std::string&) {
  if (Status s = CheckKeyToWrite(key); !s.ok()) return s;
  std::string temp = FolderPart(path) + TempNameStart(NameOf(path)) + "XXXXXX";
  // mkstemp makes the file with mode 0600, owned by this account.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return SystemError("create", temp, errno);
  Descriptor file(fd);
  // Held until the file is closed after its rename: RemoveLeftovers of
  // another ostrelay-key leaves it alone meanwhile.
  ::flock(fd, LOCK_EX | LOCK_NB);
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
