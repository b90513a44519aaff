// The key from standard input on Windows: at a console, echo is turned off
// while the key is typed, and a control handler turns it back on when the
// typing is ended with Ctrl+C or the console closes.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>

#include "cmd/ostrelay-key/input.h"
#include "platform/platform.h"
#include "platform/windows_text.h"

namespace ostrelay::keycmd {
namespace {

HANDLE console_input = INVALID_HANDLE_VALUE;
DWORD saved_mode = 0;

BOOL WINAPI Restore(DWORD) {
  ::SetConsoleMode(console_input, saved_mode);
  return FALSE;  // the default handler ends the process
}

// The reason a read of standard input failed: a handle that was closed
// (or never opened) says so, anything else gets the system's text.
std::string SystemError(const char* what) {
  const DWORD code = ::GetLastError();
  if (code == ERROR_INVALID_HANDLE || code == ERROR_INVALID_FUNCTION) {
    return "standard input is closed";
  }
  return std::string(what) + ": " + platform::SystemText(code);
}

// The typed key as UTF-8; the wide copy is wiped.
std::string Narrow(std::wstring& text) {
  std::string out = platform::Narrow(text);
  ::SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
  return out;
}

Result<std::string> ReadConsole(HANDLE in, const std::string& prompt, std::size_t limit) {
  console_input = in;
  ::SetConsoleCtrlHandler(Restore, TRUE);
  // Echo goes off before the prompt shows.
  ::SetConsoleMode(in, (saved_mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) &
                           ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  platform::WriteStderr(prompt);
  std::wstring line;
  Status status;
  for (;;) {
    wchar_t c = 0;
    DWORD n = 0;
    if (!::ReadConsoleW(in, &c, 1, &n, nullptr)) {
      status = Error{SystemError("ReadConsole")};
      break;
    }
    if (n == 0 || c == L'\n') break;
    if (c == L'\r') continue;
    if (line.size() == limit) {
      status = Error{"the API key is longer than " + std::to_string(limit) + " bytes"};
      break;
    }
    line += c;
  }
  ::SetConsoleMode(in, saved_mode);
  ::SetConsoleCtrlHandler(Restore, FALSE);
  platform::WriteStderr("\n");
  if (!status.ok()) return status.error();
  return Narrow(line);
}

}  // namespace

Result<std::string> ReadKey(const std::string& prompt, std::size_t limit) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) {
    return Error{"there is no standard input to read the API key from"};
  }
  if (::GetConsoleMode(in, &saved_mode)) return ReadConsole(in, prompt, limit);
  std::string data;
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(in, buffer, sizeof buffer, &n, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) break;  // the writer closed its end
      return Error{SystemError("read standard input")};
    }
    if (n == 0) break;
    data.append(buffer, n);
    if (data.size() > limit + 2) {
      return Error{"the API key is longer than " + std::to_string(limit) + " bytes"};
    }
  }
  return data;
}

}  // namespace ostrelay::keycmd
