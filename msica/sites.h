// The per-site values file (SITES_FILE): one CSV for a whole fleet, one row
// per computer. The header row names the columns: "computer" is required;
// segment-id, customer-id, postcode, service-url, proxy.source and
// proxy.auth are optional, in any order. Column names are matched ignoring
// ASCII case and the blanks around them; any other name is refused, so that
// a misspelt column is not silently left out (and a column for the API key
// has no place in it). A row whose cells are all empty is skipped; the
// other rows must have as many cells as the header and a computer name.
// Cells are taken as they are written (the MSI checks the values later).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace ostrelay::msica {

struct SiteRow {
  int line = 0;  // where the row starts in the file
  // (MSI property, value) for each optional column whose cell is not empty,
  // in the order of the columns above.
  std::vector<std::pair<std::string, std::string>> values;
};

// The row of text for computer (compared ignoring ASCII case; the blanks
// around a computer cell are not part of the name). Errors are whole
// sentences that name the file as `name` and the line where there is one:
// "SITES_FILE NAME, line 3: ...", "SITES_FILE NAME has no row for this
// computer (PC01).", "SITES_FILE NAME, line 9: a second row for this
// computer (PC01); the first is on line 4."
Result<SiteRow> PickSite(std::string_view text, std::string_view computer, std::string_view name);

// Where SITES_FILE is read from: an absolute path (a drive and a slash, or
// a leading backslash or slash, which includes \\server\share) is taken as
// it is; any other is taken from the folder of the MSI, named by its path
// database (OriginalDatabase), or from source_dir when database is empty.
std::string SitesPath(std::string_view sites_file, std::string_view database,
                      std::string_view source_dir);

}  // namespace ostrelay::msica
