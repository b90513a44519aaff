// OstrelaySitesFile: the site's row of SITES_FILE into the site properties
// that are still empty. A refusal goes into OSTRELAY_REFUSED, which stops
// the install before anything is changed.
#include <string>
#include <vector>

#include "msica/actions.h"
#include "msica/formatted.h"
#include "msica/session.h"
#include "msica/sites.h"

namespace ostrelay::msica {
namespace {

// The DNS names this computer has, "" when the system gives none.
std::string DnsName(COMPUTER_NAME_FORMAT format) {
  DWORD size = 0;
  ::GetComputerNameExW(format, nullptr, &size);
  if (size == 0) return {};
  std::wstring name(size, L'\0');
  if (!::GetComputerNameExW(format, name.data(), &size)) return {};
  name.resize(size);
  return Narrow(name);
}

// The names a computer cell may give: the ComputerName property (the
// NetBIOS name, which a command line may set), else the system's; the full
// DNS host name, and its first label.
std::vector<std::string> Names(MSIHANDLE session) {
  std::string netbios = GetProperty(session, L"ComputerName");
  if (netbios.empty()) {
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (::GetComputerNameW(buffer, &size)) netbios = Narrow(std::wstring_view(buffer, size));
  }
  std::string full = DnsName(ComputerNamePhysicalDnsFullyQualified);
  if (full.empty()) full = DnsName(ComputerNamePhysicalDnsHostname);
  return ComputerNames(netbios, full);
}

UINT TakeSiteRow(MSIHANDLE session) {
  const std::string sites_file = GetProperty(session, L"SITES_FILE");
  if (sites_file.empty()) return ERROR_SUCCESS;
  const std::string path = SitesPath(sites_file, GetProperty(session, L"OriginalDatabase"),
                                     GetProperty(session, L"SourceDir"));
  const std::vector<std::string> names = Names(session);

  Result<SitesFile> file = LoadSitesFile(path);
  if (file.ok()) {
    if (std::string ignored = IgnoredColumnsLine(file.value()); !ignored.empty()) {
      LogLine(session, ignored);
    }
  }
  Result<SitePick> pick = file.ok() ? PickSite(file.value(), names) : file.error();
  if (!pick.ok()) {
    LogLine(session, pick.error().text);
    if (GetProperty(session, L"OSTRELAY_REFUSED").empty()) {
      SetProperty(session, L"OSTRELAY_REFUSED",
                  FormattedTextEscape("ostrelay: " + pick.error().text));
    }
    return ERROR_SUCCESS;
  }
  if (pick->skipped > 0) {
    LogLine(session, "SITES_FILE " + path + ": skipped " + std::to_string(pick->skipped) +
                         (pick->skipped == 1 ? " line" : " lines") +
                         " of other computers that cannot be read (ostrelay-sites lists them)");
  }
  const SiteRow& row = pick->row;
  std::string taken, kept;
  for (const auto& [property, value] : row.values) {
    const std::wstring name = Wide(property);
    std::string& list = GetProperty(session, name.c_str()).empty() ? taken : kept;
    list += (list.empty() ? "" : ", ") + property;
    if (&list == &taken) SetProperty(session, name.c_str(), value);
  }
  LogLine(session, "SITES_FILE " + path + ", line " + std::to_string(row.line) +
                       " is the row for " + row.computer +
                       "; taken from it: " + (taken.empty() ? "nothing" : taken) +
                       (kept.empty() ? "" : "; already given, so kept: " + kept));
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace ostrelay::msica

extern "C" UINT __stdcall OstrelaySitesFile(MSIHANDLE session) {
  return ostrelay::msica::Guarded(session, ostrelay::msica::TakeSiteRow);
}
