// The MSI's key file and task account, for ostrelay-key import.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>

#include "cmd/ostrelay-key/defaults.h"
#include "platform/windows_system.h"
#include "platform/windows_text.h"

namespace ostrelay::keycmd {

Result<std::string> KeyFile() {
  Result<std::string> data = platform::DataFolder();
  if (!data.ok()) return Error{data.error().text + "; name FILE"};
  return data.value() + "\\" + std::string(platform::kKeyFileName);
}

Result<std::string> TaskAccount() {
  constexpr wchar_t kKey[] = L"SOFTWARE\\VQT UK\\ostrelay";
  constexpr wchar_t kValue[] = L"TaskAccount";
  constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY;
  DWORD size = 0;
  LSTATUS got = ::RegGetValueW(HKEY_LOCAL_MACHINE, kKey, kValue, kFlags, nullptr, nullptr, &size);
  if (got == ERROR_FILE_NOT_FOUND) return std::string();
  if (got != ERROR_SUCCESS) {
    return Error{"read the task account (HKLM\\SOFTWARE\\VQT UK\\ostrelay, TaskAccount): " +
                 platform::SystemText(static_cast<DWORD>(got))};
  }
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  got = ::RegGetValueW(HKEY_LOCAL_MACHINE, kKey, kValue, kFlags, nullptr, text.data(), &size);
  if (got != ERROR_SUCCESS) {
    return Error{"read the task account (HKLM\\SOFTWARE\\VQT UK\\ostrelay, TaskAccount): " +
                 platform::SystemText(static_cast<DWORD>(got))};
  }
  text.resize(wcsnlen(text.c_str(), text.size()));
  return platform::Narrow(text);
}

}  // namespace ostrelay::keycmd
