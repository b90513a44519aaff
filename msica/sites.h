// The per-site values file (SITES_FILE): one table for a whole fleet, one
// row per computer, read by the MSI at install time and by ostrelay-sites
// on a workstation before packaging (csv.h gives the separators and
// encodings). The header row names the columns: "computer" is required;
// segment-id, customer-id, postcode, service-url, proxy.source and
// proxy.auth are optional, in any order. Column names are matched ignoring
// ASCII case and the blanks around them; any other column, and a header
// cell that is empty, is ignored (and named, so that a misspelt column can
// be seen). A row whose cells are all empty is no row.
//
// An install judges only the header and this computer's row: another
// computer's row that cannot be read (a wrong number of cells, no computer
// name, a fault of its own in csv.h's sense) is skipped and counted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace ostrelay::msica {

// The largest sites file that is read: far above a fleet's file (a few
// hundred bytes a site).
inline constexpr std::size_t kMaxSitesFileBytes = 16 * 1024 * 1024;

struct SiteRow {
  int line = 0;          // where the row starts in the file
  std::string computer;  // its computer cell, without blanks around it
  // (MSI property, value) for each column above but computer whose cell is
  // not empty, in the order of the columns above.
  std::vector<std::pair<std::string, std::string>> values;
  // Why the row cannot be read ("3 cells where the header has 2", "no
  // computer name", a fault of csv.h), or empty.
  std::string unreadable;
  // What the MSI would refuse in the row's values, and a second row for the
  // same computer, each as a phrase ("proxy.auth must be basic or
  // integrated").
  std::vector<std::string> problems;
};

struct SitesFile {
  std::string name;  // the file as messages name it
  char separator = ',';
  const char* encoding = "UTF-8";
  std::vector<std::string> ignored;  // header cells ignored, as written
  std::vector<SiteRow> rows;         // in file order
};

// Reads the whole file. Errors are whole sentences that name the file as
// `name` ("SITES_FILE NAME, line 3: a quote that is not closed."): a fault
// that leaves the rest of the file unreadable, no header, a fault in the
// header, a column named twice, no computer column.
Result<SitesFile> ReadSitesFile(std::string_view bytes, std::string_view name);

// Reads the file at path (at most kMaxSitesFileBytes) with ReadSitesFile,
// naming it by its path. A file that cannot be read gives "SITES_FILE PATH
// cannot be read: ..." or "SITES_FILE PATH is larger than 16 MiB.".
Result<SitesFile> LoadSitesFile(const std::string& path);

// The names this computer answers to: its NetBIOS name, its full DNS host
// name and the first label of that, each once (ignoring ASCII case); empty
// ones are left out.
std::vector<std::string> ComputerNames(std::string_view netbios, std::string_view dns_full);

// Whether a computer cell names this computer: equal, ignoring ASCII case,
// to one of names.
bool IsComputer(std::string_view cell, const std::vector<std::string>& names);

struct SitePick {
  SiteRow row;
  int skipped = 0;  // other computers' rows that could not be read
};

// This computer's row. Errors are whole sentences naming the file and the
// line: "SITES_FILE NAME has no row for this computer (PC01 or
// pc01.example.org).", "SITES_FILE NAME, line 9: a second row for this
// computer (PC01); the first is on line 4.", the row's own fault, or a
// service-url that ostrelay's address parser refuses.
Result<SitePick> PickSite(const SitesFile& file, const std::vector<std::string>& names);

// The install log's line for the ignored columns, or empty when none is.
std::string IgnoredColumnsLine(const SitesFile& file);

// Where SITES_FILE is read from: an absolute path (a drive and a slash, or
// a leading backslash or slash, which includes \\server\share) is taken as
// it is; any other is taken from the folder of the MSI, named by its path
// database (OriginalDatabase), or from source_dir when database is empty.
std::string SitesPath(std::string_view sites_file, std::string_view database,
                      std::string_view source_dir);

}  // namespace ostrelay::msica
