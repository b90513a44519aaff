// OstrelaySitesFile: the site's row of SITES_FILE into the site properties
// that are still empty. A refusal goes into OSTRELAY_REFUSED, which stops
// the install before anything is changed.
#include <string>

#include "msica/actions.h"
#include "msica/formatted.h"
#include "msica/session.h"
#include "msica/sites.h"

namespace ostrelay::msica {
namespace {

// Far above a fleet's file (a few hundred bytes a site).
constexpr LONGLONG kMaxSitesFile = 16 * 1024 * 1024;

Result<std::string> ReadWhole(const std::string& path) {
  const HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Error{"SITES_FILE " + path + " cannot be read: " + SystemText(::GetLastError()) + "."};
  }
  std::string text;
  LARGE_INTEGER size{};
  Status status;
  if (!::GetFileSizeEx(file, &size)) {
    status = Error{"SITES_FILE " + path + " cannot be read: " + SystemText(::GetLastError()) + "."};
  } else if (size.QuadPart > kMaxSitesFile) {
    status = Error{"SITES_FILE " + path + " is larger than 16 MiB."};
  } else {
    text.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD done = 0;
    if (!text.empty() &&
        (!::ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) ||
         done != text.size())) {
      status =
          Error{"SITES_FILE " + path + " cannot be read: " + SystemText(::GetLastError()) + "."};
    }
  }
  ::CloseHandle(file);
  if (!status.ok()) return status.error();
  return text;
}

std::string ComputerName(MSIHANDLE session) {
  std::string name = GetProperty(session, L"ComputerName");
  if (!name.empty()) return name;
  wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (::GetComputerNameW(buffer, &size)) name = Narrow(std::wstring_view(buffer, size));
  return name;
}

UINT SitesFile(MSIHANDLE session) {
  const std::string sites_file = GetProperty(session, L"SITES_FILE");
  if (sites_file.empty()) return ERROR_SUCCESS;
  const std::string path = SitesPath(sites_file, GetProperty(session, L"OriginalDatabase"),
                                     GetProperty(session, L"SourceDir"));
  const std::string computer = ComputerName(session);

  Result<std::string> text = ReadWhole(path);
  Result<SiteRow> row = text.ok() ? PickSite(text.value(), computer, path) : text.error();
  if (!row.ok()) {
    LogLine(session, row.error().text);
    if (GetProperty(session, L"OSTRELAY_REFUSED").empty()) {
      SetProperty(session, L"OSTRELAY_REFUSED",
                  FormattedTextEscape("ostrelay: " + row.error().text));
    }
    return ERROR_SUCCESS;
  }
  std::string taken, kept;
  for (const auto& [property, value] : row->values) {
    const std::wstring name = Widen(property);
    std::string& list = GetProperty(session, name.c_str()).empty() ? taken : kept;
    list += (list.empty() ? "" : ", ") + property;
    if (&list == &taken) SetProperty(session, name.c_str(), value);
  }
  LogLine(session, "SITES_FILE " + path + ", line " + std::to_string(row->line) +
                       " is the row for " + computer +
                       "; taken from it: " + (taken.empty() ? "nothing" : taken) +
                       (kept.empty() ? "" : "; already given, so kept: " + kept));
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace ostrelay::msica

extern "C" UINT __stdcall OstrelaySitesFile(MSIHANDLE session) {
  return ostrelay::msica::Guarded(session, ostrelay::msica::SitesFile);
}
