/*
 * Turns a table of sites into the installer properties of one computer. ReadSitesFile parses the
 * bytes, maps the header onto kColumns and builds the rows; a fault in one row is stored in that
 * row, while a fault in the header or the file's structure ends the read. PickSite then searches
 * the finished rows for this computer, using the names that ComputerNames builds, and returns a
 * copy of its row. The problems gathered for a row are for a reader of the whole file: PickSite
 * does not look at them and checks the service address itself.
 */
#include "msica/sites.h"

#include <array>
#include <optional>

#include "address/url.h"
#include "base/ascii.h"
#include "base/utf8.h"
#include "msica/csv.h"
#include "platform/platform.h"

namespace ostrelay::msica {
namespace {

struct Column {
  std::string_view name;
  std::string_view property;  // empty for the computer column
  bool setting;               // written into a settings file as text
};
// The order counts: computer must stay at index 0, which ReadSitesFile tests for and starts after,
// and a row's values come out in this order.
constexpr std::array<Column, 7> kColumns = {{
    {"computer", "", false},
    {"segment-id", "SEGMENT_ID", true},
    {"customer-id", "CUSTOMER_ID", true},
    {"postcode", "POSTCODE", true},
    {"service-url", "SERVICE_URL", true},
    {"proxy.source", "PROXY_SOURCE", false},
    {"proxy.auth", "PROXY_AUTH", false},
}};
// The position of service-url in kColumns; it must change when the entries before it do.
constexpr std::size_t kServiceUrl = 4;

std::optional<std::size_t> ColumnIndex(std::string_view name) {
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    if (ascii::EqualFold(ascii::TrimBlanks(name), kColumns[i].name)) return i;
  }
  return std::nullopt;
}

// The result points into kColumns, so callers may compare it by address. The match is exact, and
// the entry without a property is never returned, even for an empty name.
const Column* ColumnOf(std::string_view property) {
  for (const Column& c : kColumns) {
    if (!c.property.empty() && c.property == property) return &c;
  }
  return nullptr;
}

bool AllEmpty(const std::vector<std::string>& fields) {
  for (const std::string& f : fields) {
    if (!f.empty()) return false;
  }
  return true;
}

std::string Quoted(std::string_view text) {
  // Appended, not added to a temporary (GCC 12's false -Wrestrict at -O3).
  std::string quoted = "\"";
  quoted.append(text).append("\"");
  return quoted;
}

// Why ostrelay cannot use value as its service address, or empty.
std::string AddressFault(std::string_view value) {
  Result<address::Url> url = address::ParseUrl(value);
  if (url.ok()) return {};
  return "service-url " + Quoted(address::ForDisplay(value, false)) +
         " is not an address ostrelay can read (" + url.error().text + ")";
}

// What the MSI's own checks refuse in a settings value, or empty.
std::string SettingFault(std::string_view value) {
  if (value.find("${") != std::string_view::npos) {
    return "holds a dollar sign followed by an opening brace, which ostrelay would read as a "
           "reference";
  }
  for (std::size_t i = 0; i < value.size();) {
    const utf8::Rune r = utf8::Decode(value, i);
    // Tab and form feed pass; a line feed or carriage return, which a quoted cell can hold, is
    // refused.
    if ((r.value < 0x20 && r.value != '\t' && r.value != '\f') || r.value == 0x7F) {
      return "holds a control character";
    }
    if (r.value > 0xFFFF) {
      return "holds a character beyond U+FFFF, which the settings syntax cannot write";
    }
    // Moves on by whole characters, so r.size must not be 0 or the loop would not end.
    i += r.size;
  }
  return {};
}

// Collects all the problems of a row instead of stopping at the first, so that they can be mended
// in one go.
std::vector<std::string> ValueProblems(const SiteRow& row) {
  std::vector<std::string> problems;
  int identity = 0;
  for (const auto& [property, value] : row.values) {
    // Not null as long as the properties were taken from kColumns, as ReadSitesFile does; the next
    // use does not check it.
    const Column* column = ColumnOf(property);
    if (property == "SEGMENT_ID" || property == "CUSTOMER_ID" || property == "POSTCODE") {
      ++identity;
    }
    if (column->setting) {
      if (std::string why = SettingFault(value); !why.empty()) {
        problems.push_back(std::string(column->name) + " " + why);
      }
    }
    if (column == &kColumns[kServiceUrl]) {
      if (std::string why = AddressFault(value); !why.empty()) problems.push_back(why);
    }
    // Compared with letter case, unlike column and computer names: "System" is refused.
    if (property == "PROXY_SOURCE" && value != "environment" && value != "system") {
      problems.emplace_back("proxy.source must be environment or system");
    }
    if (property == "PROXY_AUTH" && value != "basic" && value != "integrated") {
      problems.emplace_back("proxy.auth must be basic or integrated");
    }
  }
  // Empty cells are not in values, so a row with a segment-id and a postcode but no customer-id
  // counts 2 and is reported.
  if (identity != 0 && identity != 3) {
    problems.insert(problems.begin(),
                    "segment-id, customer-id and postcode go together: give all three, or none");
  }
  return problems;
}

}  // namespace

Result<SitesFile> ReadSitesFile(std::string_view bytes, std::string_view name) {
  SitesFile file;
  file.name = std::string(name);
  const std::string label = "SITES_FILE " + file.name;
  auto at = [&](int line, const std::string& reason) {
    return Error{label + ", line " + std::to_string(line) + ": " + reason + "."};
  };
  Result<Csv> csv = ParseCsv(bytes);
  if (!csv.ok()) return Error{label + ", " + csv.error().text + "."};
  file.separator = csv->separator;
  file.encoding = csv->encoding;
  const std::vector<CsvRecord>& records = csv->records;
  if (records.empty()) return Error{label + " is empty: it needs a header row naming the columns."};

  // column position in the file -> index in kColumns, or none when ignored
  const CsvRecord& header = records.front();
  if (!header.fault.empty()) return at(header.line, header.fault);
  std::vector<std::optional<std::size_t>> columns;
  std::optional<std::size_t> computer_at;
  for (std::size_t i = 0; i < header.fields.size(); ++i) {
    const std::string& cell = header.fields[i];
    const std::optional<std::size_t> index = ColumnIndex(cell);
    if (!index) file.ignored.push_back(cell);
    // A repeated column is an error only when it is a known one; unknown or empty header cells may
    // repeat, and each is added to ignored.
    for (const std::optional<std::size_t>& seen : columns) {
      if (index && seen == index) return at(header.line, "the column " + cell + " appears twice");
    }
    // An optional without a value does not equal 0, so an ignored column is not taken for the
    // computer column.
    if (index == 0) computer_at = i;
    columns.push_back(index);
  }
  if (!computer_at) return at(header.line, "no column named computer");

  for (std::size_t r = 1; r < records.size(); ++r) {
    const CsvRecord& record = records[r];
    // A record with a fault may come without fields, which AllEmpty would call empty; it has to
    // stay so that it can be reported or counted.
    if (record.fault.empty() && AllEmpty(record.fields)) continue;
    SiteRow row;
    row.line = record.line;
    // Read before the row is judged, and with a bounds check as the row may be short: PickSite
    // needs the name to tell whether an unreadable row is this computer's.
    if (*computer_at < record.fields.size()) {
      row.computer = ascii::TrimBlanks(record.fields[*computer_at]);
    }
    // The parser's fault comes first, because the cell count of such a record may mean nothing.
    if (!record.fault.empty()) {
      row.unreadable = record.fault;
    } else if (record.fields.size() != columns.size()) {
      row.unreadable = std::to_string(record.fields.size()) + " cells where the header has " +
                       std::to_string(columns.size());
    } else if (row.computer.empty()) {
      row.unreadable = "no computer name";
    }
    if (row.unreadable.empty()) {
      // Going by kColumns first gives values a fixed order whatever the order in the file. The
      // cell count was checked above, so record.fields[i] exists for each column.
      for (std::size_t index = 1; index < kColumns.size(); ++index) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
          if (columns[i] == index && !record.fields[i].empty()) {
            row.values.emplace_back(kColumns[index].property, record.fields[i]);
          }
        }
      }
      row.problems = ValueProblems(row);
      // Compares with the readable rows before this one and stops at the first match, so a third
      // row for a computer also points to the first.
      for (const SiteRow& earlier : file.rows) {
        if (earlier.unreadable.empty() && ascii::EqualFold(earlier.computer, row.computer)) {
          row.problems.push_back("a second row for " + row.computer + "; the first is on line " +
                                 std::to_string(earlier.line));
          break;
        }
      }
    }
    file.rows.push_back(std::move(row));
  }
  return file;
}

Result<SitesFile> LoadSitesFile(const std::string& path) {
  const std::string label = "SITES_FILE " + path;
  // The size is asked for first so that a huge file is not loaded at all; the second check below
  // covers a file that grew in between. Exactly 16 MiB is accepted.
  Result<std::uint64_t> size = platform::FileSize(path);
  if (!size.ok()) return Error{label + " cannot be read: " + size.error().text + "."};
  if (size.value() > kMaxSitesFileBytes) return Error{label + " is larger than 16 MiB."};
  Result<platform::Buffer> bytes = platform::ReadFile(path);
  if (!bytes.ok()) return Error{label + " cannot be read: " + bytes.error().text + "."};
  if (bytes->size() > kMaxSitesFileBytes) return Error{label + " is larger than 16 MiB."};
  return ReadSitesFile(bytes->view(), path);
}

std::vector<std::string> ComputerNames(std::string_view netbios, std::string_view dns_full) {
  std::vector<std::string> names;
  const std::string_view trimmed = ascii::TrimBlanks(dns_full);
  // Without a dot, find gives npos and the first label is the whole name again, which IsComputer
  // then drops as a repeat.
  for (std::string_view name :
       {ascii::TrimBlanks(netbios), trimmed, trimmed.substr(0, trimmed.find('.'))}) {
    if (!name.empty() && !IsComputer(name, names)) names.emplace_back(name);
  }
  return names;
}

bool IsComputer(std::string_view cell, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (ascii::EqualFold(cell, name)) return true;
  }
  return false;
}

Result<SitePick> PickSite(const SitesFile& file, const std::vector<std::string>& names) {
  const std::string label = "SITES_FILE " + file.name;
  std::string shown;
  for (const std::string& name : names) shown += (shown.empty() ? "" : " or ") + name;
  auto at = [&](int line, const std::string& reason) {
    return Error{label + ", line " + std::to_string(line) + ": " + reason + "."};
  };
  SitePick pick;
  const SiteRow* found = nullptr;
  for (const SiteRow& row : file.rows) {
    if (!IsComputer(row.computer, names)) {
      // A row without a computer name lands here too: its empty cell equals none of the names from
      // ComputerNames.
      if (!row.unreadable.empty()) ++pick.skipped;
      continue;
    }
    // The walk goes on after a match to find this. Two rows may match by different names, such as
    // PC01 and pc01.corp, and which one was meant cannot be told, even if one is unreadable.
    if (found != nullptr) {
      return at(row.line, "a second row for this computer (" + shown + "); the first is on line " +
                              std::to_string(found->line));
    }
    found = &row;
  }
  if (found == nullptr) return Error{label + " has no row for this computer (" + shown + ")."};
  if (!found->unreadable.empty()) return at(found->line, found->unreadable);
  for (const auto& [property, value] : found->values) {
    if (property != kColumns[kServiceUrl].property) continue;
    if (std::string why = AddressFault(value); !why.empty()) return at(found->line, why);
  }
  pick.row = *found;
  return pick;
}

std::string IgnoredColumnsLine(const SitesFile& file) {
  if (file.ignored.empty()) return {};
  std::string list;
  for (std::size_t i = 0; i < file.ignored.size(); ++i) {
    const std::string& cell = file.ignored[i];
    // The last item is joined with "and", the others with commas: three cells give "a", "b" and
    // "c".
    if (i > 0) list += i + 1 == file.ignored.size() ? " and " : ", ";
    list += ascii::TrimBlanks(cell).empty() ? "an empty header cell" : Quoted(cell);
  }
  return "SITES_FILE " + file.name + ": ignored the columns that ostrelay does not use: " + list;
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
    // The slash is kept, so D:\pkg\a.msi gives D:\pkg\. A database name without one gives an empty
    // folder, and sites_file is returned unchanged.
    folder = slash == std::string_view::npos ? "" : std::string(database.substr(0, slash + 1));
  } else {
    folder = std::string(source_dir);
    // An empty source_dir gets no separator, which would turn the name into a path from the root
    // of the drive.
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  }
  return folder + std::string(sites_file);
}

}  // namespace ostrelay::msica
