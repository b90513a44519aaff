// Files and the program's path on Windows.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include "platform/windows_system.h"

#include <algorithm>
#include <cwchar>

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

Result<std::optional<std::string>> RegistryText(HKEY key, const wchar_t* subkey,
                                                const wchar_t* name) {
  const DWORD flags = RRF_RT_REG_SZ | (subkey != nullptr ? RRF_SUBKEY_WOW6464KEY : 0);
  DWORD size = 0;
  LSTATUS got = ::RegGetValueW(key, subkey, name, flags, nullptr, nullptr, &size);
  if (got == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
  if (got != ERROR_SUCCESS) return Error{SystemText(static_cast<DWORD>(got))};
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  got = ::RegGetValueW(key, subkey, name, flags, nullptr, text.data(), &size);
  if (got != ERROR_SUCCESS) return Error{SystemText(static_cast<DWORD>(got))};
  text.resize(wcsnlen(text.c_str(), text.size()));
  return std::optional<std::string>(Narrow(text));
}

}  // namespace ostrelay::platform
