// The operating-system layer. Everything the rest of the program needs from
// the system goes through these functions; posix.cc and windows.cc implement
// them, and CMake picks one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ostrelay::platform {

// Sets up the process before anything else runs; main calls it first. On
// POSIX: SIGPIPE is ignored, and closed standard descriptors are opened on
// /dev/null.
void PrepareProcess();

// The process arguments. Element 0 is the program argument: the first word
// of the command line as the starting process wrote it (argv[0] on POSIX).
std::vector<std::string> Arguments(int argc, char** argv);

// The absolute form of a directory text, made against the current working
// directory without looking at the file system, then lexically cleaned.
// An empty text counts as ".".
Result<std::string> AbsolutePath(std::string_view path);

// A whole file in memory. The bytes are not initialised before the read, so
// large inputs cost one pass over memory only.
class Buffer {
 public:
  // The memory's owner, which gives it back as it was obtained.
  struct Release {
    std::size_t capacity;
    void operator()(char* data) const;
  };

  Buffer() = default;
  Buffer(std::unique_ptr<char, Release> data, std::size_t size)
      : data_(std::move(data)), size_(size) {}
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char, Release> data_;
  std::size_t size_ = 0;
};

// Reads the whole file. Errors read "open PATH: TEXT" or "read PATH: TEXT",
// TEXT being the system's description; memory exhaustion is a read error.
// Only a regular file (or a link to one) is read: anything else, a pipe or
// a device, fails at once with "read PATH: not a regular file", except that
// a directory fails as the system refuses it.
Result<Buffer> ReadFile(const std::string& path);

// The size of the file at path, following symbolic links.
// Errors read "stat PATH: TEXT" (GetFileAttributesEx on Windows).
Result<std::uint64_t> FileSize(const std::string& path);

// The value of an environment variable; an absent one gives empty text.
// On Windows names match without regard to case.
std::string GetEnv(std::string_view name);

struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime Now();

// Writes bytes to standard error in one write where the system allows, and
// all of them: short writes go on with the rest. A closed or broken
// standard error loses the bytes and nothing else.
void WriteStderr(std::string_view bytes);

}  // namespace ostrelay::platform
