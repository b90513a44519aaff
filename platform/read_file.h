// The system primitives behind ReadFile, whose loop (read_file.cc) is the
// same on every system: posix.cc and windows.cc each define them. Failures
// carry the system's description of the error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrelay::platform::sys {

enum class FileKind { kRegular, kDirectory, kOther };

// A file opened for reading, closed by the destructor.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens path for reading. Opening never waits: not for the writer of a
  // pipe, nor for a device.
  Status Open(const std::string& path);
  // What the open file is, and the size the system reports for it.
  Status Describe(FileKind& kind, std::uint64_t& size);
  // Reads at most size bytes into data; got is 0 at the end of the file.
  Status ReadSome(char* data, std::size_t size, std::size_t& got);

 private:
  std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE
};

// Memory for a file's bytes, its pages made present where the system can
// do so in one call; nullptr when memory is exhausted. Released with the
// same size.
char* AllocateBuffer(std::size_t size);
void ReleaseBuffer(char* data, std::size_t size);

// The system's description of memory exhaustion.
std::string OutOfMemoryText();

// "OP PATH: TEXT", the form of every error about a file: "open", "read" or
// "stat" (a system call's name on Windows), the path as given, and the
// system's description.
Error FileError(std::string_view op, std::string_view path, std::string_view text);

}  // namespace ostrelay::platform::sys
