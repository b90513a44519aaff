// UTF-8 and UTF-16, and the system's error texts, on Windows.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include "platform/windows_text.h"

#include <windows.h>

#include "platform/windows_owned.h"

namespace ostrelay::platform {

// Both conversions call the system twice, first to measure and then to fill. Empty text returns
// early because the system calls reject a length of 0. Lengths are passed explicitly, so inner
// NULs survive and no terminator is counted: the two bytes of "é" give one unit.
std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::string SystemText(unsigned long code) {
  // No arguments are passed, so inserts such as %1 must stay as they are.
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  for (DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
    LocalBlock<wchar_t> buffer;
    // With ALLOCATE_BUFFER the call stores the address of a block it allocates, hence the cast.
    // Each language tried has its own buffer.
    DWORD n = ::FormatMessageW(flags, nullptr, code, language,
                               reinterpret_cast<wchar_t*>(buffer.out()), 0, nullptr);
    if (n == 0 || buffer.get() == nullptr) continue;
    while (n > 0 && (buffer.get()[n - 1] == L'\r' || buffer.get()[n - 1] == L'\n')) --n;
    return Narrow(std::wstring_view(buffer.get(), n));
  }
  return "winapi error #" + std::to_string(code);
}

}  // namespace ostrelay::platform
