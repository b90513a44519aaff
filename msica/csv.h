// A reader for comma-separated values as RFC 4180 writes them (a spreadsheet's
// "CSV UTF-8"): fields split by commas, records by CRLF or LF, a field in
// double quotes may hold commas, line breaks and "" for a quote. A UTF-8
// byte-order mark at the start is skipped. The text must be UTF-8.
//
// Hand-written: the whole grammar is a dozen lines, and the MSI's DLL links
// statically and carries no third-party parser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ostrelay::msica {

struct CsvRecord {
  int line = 0;  // the line (from 1) on which the record starts
  std::vector<std::string> fields;
};

// The records of text, in order. A line that is empty is no record. Errors
// read "line N: REASON": a quote inside an unquoted field, text after a
// closing quote, a quote not closed by the end of the text (N is the line
// where it opened), a carriage return not followed by a line feed, bytes
// that are not UTF-8, or a NUL byte.
Result<std::vector<CsvRecord>> ParseCsv(std::string_view text);

}  // namespace ostrelay::msica
