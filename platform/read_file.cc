// The whole-file read, the same on every system over the primitives of
// read_file.h.
#include "platform/read_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "base/out_of_memory.h"
#include "platform/platform.h"

namespace ostrelay::platform {

Error sys::FileError(std::string_view op, std::string_view path, std::string_view text) {
  std::string message;
  message.reserve(op.size() + 1 + path.size() + 2 + text.size());
  message.append(op).append(" ").append(path).append(": ").append(text);
  return Error{std::move(message)};
}

namespace {

Error ReadError(const std::string& path, std::string_view text) {
  return sys::FileError("read", path, text);
}

Result<Buffer> Read(const std::string& path) {
  sys::InputFile file;
  if (Status s = file.Open(path); !s.ok()) return sys::FileError("open", path, s.error().text);
  sys::FileKind kind{};
  std::uint64_t reported = 0;
  if (Status s = file.Describe(kind, reported); !s.ok()) return ReadError(path, s.error().text);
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
    if (Status s = file.ReadSome(data.get() + size, capacity - size, got); !s.ok()) {
      return ReadError(path, s.error().text);
    }
    if (got == 0) break;
    size += got;
  }
  return Buffer(std::move(data), size);
}

}  // namespace

void Buffer::Release::operator()(char* data) const { sys::ReleaseBuffer(data, capacity); }

Result<Buffer> ReadFile(const std::string& path) {
  return CatchOutOfMemory(
      [&] { return Read(path); },
      [&]() -> Result<Buffer> { return ReadError(path, sys::OutOfMemoryText()); });
}

}  // namespace ostrelay::platform
