// The sites file reader (msica/csv.h, msica/sites.h): the bytes of a file
// as the MSI and ostrelay-sites read it. Checked beyond "no crash":
//  - the separator is ',', ';' or tab;
//  - a record read whole holds UTF-8 without NUL bytes, and written out
//    again (FormatCsvRecord) reads back as exactly the same fields;
//  - a file that reads gives readable rows whose records have as many cells
//    as the header, with a computer name;
//  - the row picked for a computer has that computer's name and is readable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "fuzz/check.h"
#include "msica/csv.h"
#include "msica/sites.h"

namespace {

using ostrelay::Result;
using ostrelay::msica::ComputerNames;
using ostrelay::msica::Csv;
using ostrelay::msica::CsvRecord;
using ostrelay::msica::FormatCsvRecord;
using ostrelay::msica::IsComputer;
using ostrelay::msica::ParseCsv;
using ostrelay::msica::PickSite;
using ostrelay::msica::ReadSitesFile;
using ostrelay::msica::SitePick;
using ostrelay::msica::SiteRow;
using ostrelay::msica::SitesFile;

bool IsText(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const ostrelay::utf8::Rune r = ostrelay::utf8::Decode(text, i);
    if (!r.valid || text[i] == '\0') return false;
    i += r.size;
  }
  return true;
}

void CheckRecords(const Csv& csv) {
  FUZZ_CHECK(csv.separator == ',' || csv.separator == ';' || csv.separator == '\t', "separator");
  for (const CsvRecord& record : csv.records) {
    if (!record.fault.empty()) continue;
    for (const std::string& field : record.fields) FUZZ_CHECK(IsText(field), field);
    const std::string line = FormatCsvRecord(record.fields, csv.separator);
    Result<Csv> again = ParseCsv(line);
    FUZZ_CHECK(again.ok(), line);
    FUZZ_CHECK(again->records.size() == 1, line);
    FUZZ_CHECK(again->records[0].fault.empty(), line);
    FUZZ_CHECK(again->records[0].fields == record.fields, line);
  }
}

void CheckSites(std::string_view bytes, const Csv& csv) {
  Result<SitesFile> file = ReadSitesFile(bytes, "f");
  if (!file.ok()) return;
  const std::size_t cells = csv.records.front().fields.size();
  for (const SiteRow& row : file->rows) {
    if (!row.unreadable.empty()) continue;
    FUZZ_CHECK(!row.computer.empty(), "a readable row without a computer");
    bool seen = false;
    for (const CsvRecord& record : csv.records) {
      if (record.line != row.line) continue;
      seen = true;
      FUZZ_CHECK(record.fault.empty() && record.fields.size() == cells, row.computer);
    }
    FUZZ_CHECK(seen, row.computer);
    const std::vector<std::string> names = ComputerNames(row.computer, "");
    Result<SitePick> pick = PickSite(file.value(), names);
    if (pick.ok()) {
      FUZZ_CHECK(IsComputer(pick->row.computer, names), pick->row.computer);
      FUZZ_CHECK(pick->row.unreadable.empty(), pick->row.unreadable);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Result<Csv> csv = ParseCsv(bytes);
  if (!csv.ok()) {
    FUZZ_CHECK(csv.error().text.starts_with("line "), csv.error().text);
    return 0;
  }
  CheckRecords(csv.value());
  if (!csv->records.empty()) CheckSites(bytes, csv.value());
  return 0;
}
