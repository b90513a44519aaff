#include "msica/boundary.h"
#include "msica/formatted.h"
#include "msica/session.h"
#include "platform/windows_account.h"

// clang-format off
#include <sddl.h>
#include <msiquery.h>
#include <shlobj.h>
// clang-format on

namespace ostrelay::msica {

std::string SystemText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 ? Narrow(std::wstring_view(buffer, n)) : "";
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

std::string GetProperty(MSIHANDLE session, const wchar_t* name) {
  std::wstring value(256, L'\0');
  DWORD size = static_cast<DWORD>(value.size());
  UINT status = ::MsiGetPropertyW(session, name, value.data(), &size);
  if (status == ERROR_MORE_DATA) {
    Wipe(value);
    value.assign(size + 1, L'\0');
    size = static_cast<DWORD>(value.size());
    status = ::MsiGetPropertyW(session, name, value.data(), &size);
  }
  std::string out = status == ERROR_SUCCESS ? Narrow(std::wstring_view(value.data(), size)) : "";
  Wipe(value);
  return out;
}

void SetProperty(MSIHANDLE session, const wchar_t* name, const std::string& value) {
  ::MsiSetPropertyW(session, name, Widen(value).c_str());
}

namespace {

void Message(MSIHANDLE session, INSTALLMESSAGE type, const std::string& text) {
  const MSIHANDLE record = ::MsiCreateRecord(0);
  if (record == 0) return;
  // The template (field 0) is formatted once, escaped so that it shows as
  // it is. (Wine formats the text of a field that the template names, too.)
  ::MsiRecordSetStringW(record, 0, Widen(FormattedTextEscape("ostrelay: " + text)).c_str());
  ::MsiProcessMessage(session, type, record);
  ::MsiCloseHandle(record);
}

}  // namespace

void LogLine(MSIHANDLE session, const std::string& text) {
  Message(session, INSTALLMESSAGE_INFO, text);
}

UINT Fail(MSIHANDLE session, const std::string& text) {
  Message(session, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), text);
  return ERROR_INSTALL_FAILURE;
}

UINT Guarded(MSIHANDLE session, UINT (*action)(MSIHANDLE)) noexcept {
  return RunGuarded([&] { return action(session); },
                    [session](const char* line) {
                      // Made without the heap where it can be: memory may
                      // have run out. The lines hold no formatting brackets.
                      wchar_t text[128] = L"ostrelay: ";
                      std::size_t n = 10;
                      for (; *line != '\0' && n + 1 < std::size(text); ++line) text[n++] = *line;
                      text[n] = L'\0';
                      const MSIHANDLE record = ::MsiCreateRecord(0);
                      if (record == 0) return;
                      ::MsiRecordSetStringW(record, 0, text);
                      ::MsiProcessMessage(session, INSTALLMESSAGE_INFO, record);
                      ::MsiCloseHandle(record);
                    },
                    ERROR_INSTALL_FAILURE);
}

Result<std::wstring> DataFolder() {
  PWSTR path = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path);
  if (FAILED(hr)) {
    if (path != nullptr) ::CoTaskMemFree(path);
    return Error{"cannot find the ProgramData folder: " + SystemText(static_cast<DWORD>(hr))};
  }
  std::wstring folder = path;
  ::CoTaskMemFree(path);
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder + L"ostrelay";
}

Result<std::wstring> DataFile(const wchar_t* name) {
  Result<std::wstring> folder = DataFolder();
  if (!folder.ok()) return folder.error();
  return folder.value() + L"\\" + name;
}

Result<std::vector<BYTE>> AccountSid(const std::string& account) {
  const Result<std::string> text = platform::AccountSid(account);
  if (!text.ok()) {
    if (platform::IsSidString(account))
      return Error{"the account " + account + " is not a valid SID"};
    return Error{"the account " + account + " cannot be found: " + text.error().text};
  }
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(Widen(text.value()).c_str(), &sid)) {
    return Error{"the account " + account + " is not a valid SID"};
  }
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  std::vector<BYTE> out(bytes, bytes + ::GetLengthSid(sid));
  ::LocalFree(sid);
  return out;
}

std::string SidText(PSID sid) { return platform::SidString(sid).value_or(std::string()); }

std::string KeptLine(const std::string& path, const std::string& source) {
  return "kept the key file " + path + " as it is; " + source +
         " is not used (an install, upgrade or repair never replaces a key file: rotate the key " +
         "with ostrelay-key import or set)";
}

bool Exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void Wipe(std::string& text) {
  ::SecureZeroMemory(text.data(), text.size());
  text.clear();
}

void Wipe(std::wstring& text) {
  ::SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
  text.clear();
}

}  // namespace ostrelay::msica
