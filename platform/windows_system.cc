// Files and the program's path on Windows.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include "platform/windows_system.h"

#include <algorithm>

#include "platform/windows_text.h"

namespace ostrelay::platform {
namespace {

// A pipe in non-blocking mode (PIPE_NOWAIT) takes nothing while it is full
// and WriteFile then reports success with 0 bytes written. Such a pipe gets
// this many more tries, a millisecond apart, before the rest is given up.
constexpr int kStalledWriteTries = 5000;

}  // namespace

Status WriteAll(HANDLE out, std::string_view bytes) {
  int stalled = 0;
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(out, bytes.data(), want, &written, nullptr)) {
      return Error{SystemText(::GetLastError())};
    }
    if (written == 0) {
      if (++stalled > kStalledWriteTries) return Error{SystemText(ERROR_TIMEOUT)};
      ::Sleep(1);
      continue;
    }
    stalled = 0;
    bytes.remove_prefix(written);
  }
  return {};
}

Result<std::string> ModulePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Error{SystemText(::GetLastError())};
    if (n < buffer.size()) return Narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace ostrelay::platform
