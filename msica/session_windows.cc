/*
 * Links custom actions to the installer session: properties are read and set as narrow strings,
 * and messages leave as installer records, to the log or as an error. The account, folder and file
 * helpers turn platform failures into Results. Guarded is the layer an action runs inside, and it
 * builds its own log record because Message allocates strings.
 */
#include "msica/boundary.h"
#include "msica/formatted.h"
#include "msica/session.h"

// clang-format off
#include <msiquery.h>
// clang-format on

namespace ostrelay::msica {

// Any failure gives an empty string, so a caller cannot tell it from a property that is not set.
std::string GetProperty(MSIHANDLE session, const wchar_t* name) {
  std::wstring value(256, L'\0');
  DWORD size = static_cast<DWORD>(value.size());
  UINT status = ::MsiGetPropertyW(session, name, value.data(), &size);
  if (status == ERROR_MORE_DATA) {
    // Wiped before it grows: assign may move to a new block and free this one with part of the
    // value still in it.
    Wipe(value);
    // On ERROR_MORE_DATA size is the length without the terminator, so a value of 300 characters
    // needs a buffer of 301.
    value.assign(size + 1, L'\0');
    size = static_cast<DWORD>(value.size());
    status = ::MsiGetPropertyW(session, name, value.data(), &size);
  }
  std::string out = status == ERROR_SUCCESS ? Narrow(std::wstring_view(value.data(), size)) : "";
  Wipe(value);
  return out;
}

void SetProperty(MSIHANDLE session, const wchar_t* name, const std::string& value) {
  ::MsiSetPropertyW(session, name, Wide(value).c_str());
}

namespace {

void Message(MSIHANDLE session, INSTALLMESSAGE type, const std::string& text) {
  const MSIHANDLE record = ::MsiCreateRecord(0);
  // Without a record the message is dropped, and the caller is not told.
  if (record == 0) return;
  // The template (field 0) is formatted once, escaped so that it shows as
  // it is. (Wine formats the text of a field that the template names, too.)
  ::MsiRecordSetStringW(record, 0, Wide(FormattedTextEscape("ostrelay: " + text)).c_str());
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
                      // Starts after the 10 characters of the prefix and ends by index 126: a
                      // longer line is cut to 117 characters and the terminator still fits in
                      // text[127].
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
  Result<std::string> folder = platform::DataFolder();
  if (!folder.ok()) return folder.error();
  return Wide(folder.value());
}

Result<std::wstring> DataFile(std::string_view name) {
  Result<std::wstring> folder = DataFolder();
  if (!folder.ok()) return folder.error();
  return folder.value() + L"\\" + Wide(name);
}

Result<platform::Sid> AccountSid(const std::string& account) {
  Result<platform::Sid> sid = platform::AccountSid(account);
  if (sid.ok()) return sid;
  if (platform::IsSidString(account))
    return Error{"the account " + account + " is not a valid SID"};
  return Error{"the account " + account + " cannot be found: " + sid.error().text};
}

Status MarkNoEarlierFile(const std::wstring& aside) {
  // CREATE_ALWAYS also empties a file that is already there, so the marker ends up empty either
  // way.
  const platform::Handle marker(::CreateFileW(aside.c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!marker.valid()) {
    return Error{"cannot write " + Narrow(aside) + ": " + SystemText(::GetLastError())};
  }
  return {};
}

std::string KeptLine(const std::string& path, const std::string& source) {
  return "kept the key file " + path + " as it is; " + source +
         " is not used (an install, upgrade or repair never replaces a key file: rotate the key " +
         "with ostrelay-key import or set)";
}

// True for a folder too; any failure to read the attributes, a denied access included, counts as
// absent.
bool Exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// SecureZeroMemory is not optimised away, as a plain memset before clear could be. It covers
// size() characters, so wipe before shortening the text.
void Wipe(std::string& text) {
  ::SecureZeroMemory(text.data(), text.size());
  text.clear();
}

void Wipe(std::wstring& text) {
  ::SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
  text.clear();
}

}  // namespace ostrelay::msica
