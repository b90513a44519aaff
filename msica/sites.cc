#include "msica/sites.h"

#include <array>
#include <optional>

#include "base/ascii.h"
#include "msica/csv.h"

namespace ostrelay::msica {
namespace {

struct Column {
  std::string_view name;
  std::string_view property;  // empty for the computer column
};
constexpr std::array<Column, 7> kColumns = {{
    {"computer", ""},
    {"segment-id", "SEGMENT_ID"},
    {"customer-id", "CUSTOMER_ID"},
    {"postcode", "POSTCODE"},
    {"service-url", "SERVICE_URL"},
    {"proxy.source", "PROXY_SOURCE"},
    {"proxy.auth", "PROXY_AUTH"},
}};

std::optional<std::size_t> ColumnIndex(std::string_view name) {
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    if (ascii::EqualFold(ascii::TrimBlanks(name), kColumns[i].name)) return i;
  }
  return std::nullopt;
}

bool AllEmpty(const std::vector<std::string>& fields) {
  for (const std::string& f : fields) {
    if (!f.empty()) return false;
  }
  return true;
}

}  // namespace

Result<SiteRow> PickSite(std::string_view text, std::string_view computer, std::string_view name) {
  const std::string file = "SITES_FILE " + std::string(name);
  auto at = [&](int line, const std::string& reason) {
    return Error{file + ", line " + std::to_string(line) + ": " + reason + "."};
  };
  Result<std::vector<CsvRecord>> records = ParseCsv(text);
  if (!records.ok()) return Error{file + ", " + records.error().text + "."};
  const std::vector<CsvRecord>& rows = records.value();
  if (rows.empty()) return Error{file + " is empty: it needs a header row naming the columns."};

  // column position in the file -> index in kColumns
  const CsvRecord& header = rows.front();
  std::vector<std::size_t> columns;
  std::optional<std::size_t> computer_at;
  for (std::size_t i = 0; i < header.fields.size(); ++i) {
    const std::string& cell = header.fields[i];
    const std::optional<std::size_t> index = ColumnIndex(cell);
    if (!index) {
      return at(header.line, "unknown column \"" + cell +
                                 "\" (the columns are computer, segment-id, customer-id, "
                                 "postcode, service-url, proxy.source and proxy.auth)");
    }
    for (std::size_t seen : columns) {
      if (seen == *index) return at(header.line, "the column " + cell + " appears twice");
    }
    if (*index == 0) computer_at = i;
    columns.push_back(*index);
  }
  if (!computer_at) return at(header.line, "no column named computer");

  const std::string_view wanted = ascii::TrimBlanks(computer);
  std::optional<SiteRow> found;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const CsvRecord& row = rows[r];
    if (AllEmpty(row.fields)) continue;
    if (row.fields.size() != columns.size()) {
      return at(row.line, std::to_string(row.fields.size()) + " cells where the header has " +
                              std::to_string(columns.size()));
    }
    const std::string_view name_cell = ascii::TrimBlanks(row.fields[*computer_at]);
    if (name_cell.empty()) return at(row.line, "no computer name");
    if (!ascii::EqualFold(name_cell, wanted)) continue;
    if (found) {
      return at(row.line, "a second row for this computer (" + std::string(wanted) +
                              "); the first is on line " + std::to_string(found->line));
    }
    SiteRow site;
    site.line = row.line;
    for (std::size_t index = 1; index < kColumns.size(); ++index) {
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == index && !row.fields[i].empty()) {
          site.values.emplace_back(kColumns[index].property, row.fields[i]);
        }
      }
    }
    found = std::move(site);
  }
  if (!found) return Error{file + " has no row for this computer (" + std::string(wanted) + ")."};
  return std::move(*found);
}

std::string SitesPath(std::string_view sites_file, std::string_view database,
                      std::string_view source_dir) {
  const bool drive = sites_file.size() >= 3 && ascii::IsLetter(sites_file[0]) &&
                     sites_file[1] == ':' && (sites_file[2] == '\\' || sites_file[2] == '/');
  const bool rooted = !sites_file.empty() && (sites_file[0] == '\\' || sites_file[0] == '/');
  if (drive || rooted) return std::string(sites_file);
  std::string folder;
  if (!database.empty()) {
    const std::size_t slash = database.find_last_of("\\/");
    folder = slash == std::string_view::npos ? "" : std::string(database.substr(0, slash + 1));
  } else {
    folder = std::string(source_dir);
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  }
  return folder + std::string(sites_file);
}

}  // namespace ostrelay::msica
