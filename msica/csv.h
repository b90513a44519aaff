// A reader for delimited text as spreadsheets save it: RFC 4180's grammar
// (records split by CRLF or LF, a field in double quotes may hold the
// separator, line breaks and "" for a quote) with the separator taken from
// the first record's line: the first ',', ';' or tab outside quotes there
// (',' when it has none). The bytes are UTF-8, with or without a byte-order
// mark, or UTF-16 (little or big endian) with one.
//
// Blanks (space and tab) around an unquoted field are not part of it; a
// quoted field keeps what is between its quotes exactly (blanks before its
// opening quote and after its closing one are dropped).
//
// One bad record does not spoil the others: a fault inside a record (text
// that is not in the file's encoding, a NUL, a quote inside an unquoted
// field, text after a closing quote, a carriage return without a line feed)
// marks that record and reading goes on at the next line. Only a fault that
// leaves the rest of the file unreadable is an error: a quote not closed by
// the end of the text, or a fault in a record whose quoted field ran past a
// line end (where the quotes are out of step, no later line can be trusted).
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
  // Empty when the record was read whole; else why it was not (its fields
  // are then those read before the fault).
  std::string fault;
};

struct Csv {
  char separator = ',';
  const char* encoding = "UTF-8";  // "UTF-8", "UTF-16LE" or "UTF-16BE"
  std::vector<CsvRecord> records;  // in order; a blank line is no record
};

// The records of bytes. Errors read "line N: REASON" (N is the line where
// the quote opened).
Result<Csv> ParseCsv(std::string_view bytes);

// The record as a line of text that ParseCsv reads back as the same fields
// (quoting each field that needs it), without a line end.
std::string FormatCsvRecord(const std::vector<std::string>& fields, char separator);

}  // namespace ostrelay::msica
