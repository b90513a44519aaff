// The whole-file read, the same on every system over the primitives of
// read_file.h.
#include "platform/read_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "platform/platform.h"

namespace ostrelay::platform {
namespace {

Error ReadError(const std::string& path, std::string_view text) {
  std::string message = "read ";
  message += path;
  message += ": ";
  message += text;
  return Error{std::move(message)};
}

}  // namespace

void Buffer::Release::operator()(char* data) const { sys::ReleaseBuffer(data, capacity); }

Result<Buffer> ReadFile(const std::string& path) try {
  sys::InputFile file;
  if (auto failed = file.Open(path)) return Error{"open " + path + ": " + *failed};
  sys::FileKind kind{};
  std::uint64_t reported = 0;
  if (auto failed = file.Describe(kind, reported)) return ReadError(path, *failed);
  // A directory goes on to the read, which the system refuses in its words.
  if (kind == sys::FileKind::kOther) return ReadError(path, "not a regular file");

  // Start with the reported size (plus room to notice growth) and grow if
  // the file turns out to be longer than it claimed.
  constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max() / 2;
  if (reported >= kMaxSize) return ReadError(path, sys::OutOfMemoryText());
  std::size_t capacity = std::max<std::size_t>(static_cast<std::size_t>(reported) + 1, 512);
  std::unique_ptr<char, Buffer::Release> data(sys::AllocateBuffer(capacity), {capacity});
  if (!data) return ReadError(path, sys::OutOfMemoryText());
  std::size_t size = 0;
  for (;;) {
    if (size == capacity) {
      const std::size_t grown = capacity * 2;
      std::unique_ptr<char, Buffer::Release> bigger(
          grown <= kMaxSize ? sys::AllocateBuffer(grown) : nullptr, {grown});
      if (!bigger) return ReadError(path, sys::OutOfMemoryText());
      std::memcpy(bigger.get(), data.get(), size);
      data = std::move(bigger);
      capacity = grown;
    }
    std::size_t got = 0;
    if (auto failed = file.ReadSome(data.get() + size, capacity - size, got)) {
      return ReadError(path, *failed);
    }
    if (got == 0) break;
    size += got;
  }
  return Buffer(std::move(data), size);
} catch (const std::bad_alloc&) {
  return ReadError(path, sys::OutOfMemoryText());
}

}  // namespace ostrelay::platform
