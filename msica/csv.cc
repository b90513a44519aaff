#include "msica/csv.h"

#include "base/utf8.h"

namespace ostrelay::msica {
namespace {

Error At(int line, const char* reason) {
  return Error{"line " + std::to_string(line) + ": " + reason};
}

Status CheckText(std::string_view text) {
  int line = 1;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\0') return At(line, "a NUL byte");
    const utf8::Rune r = utf8::Decode(text, i);
    if (!r.valid) return At(line, "text that is not UTF-8");
    if (text[i] == '\n') ++line;
    i += r.size;
  }
  return {};
}

}  // namespace

Result<std::vector<CsvRecord>> ParseCsv(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (Status s = CheckText(text); !s.ok()) return s.error();

  std::vector<CsvRecord> records;
  CsvRecord record{1, {}};
  std::string field;
  int line = 1;
  bool quoted = false;       // inside a quoted field
  bool after_quote = false;  // a quoted field has just been closed
  int quote_line = 0;

  auto end_field = [&] {
    record.fields.push_back(std::move(field));
    field.clear();
    after_quote = false;
  };
  // A blank line is no record; "" alone on a line is one empty field.
  auto end_record = [&] {
    if (!record.fields.empty() || !field.empty() || after_quote) {
      end_field();
      records.push_back(std::move(record));
    }
    record = CsvRecord{line + 1, {}};
  };

  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        if (c == '\n') ++line;
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
        after_quote = true;
      }
    } else if (c == ',') {
      end_field();
    } else if (c == '\r') {
      if (i + 1 >= text.size() || text[i + 1] != '\n') {
        return At(line, "a carriage return without a line feed");
      }
    } else if (c == '\n') {
      end_record();
      ++line;
    } else if (after_quote) {
      return At(line, "text after a closing quote (a quote inside a value is written twice)");
    } else if (c == '"') {
      if (!field.empty()) return At(line, "a quote inside a value that does not start with one");
      quoted = true;
      quote_line = line;
    } else {
      field += c;
    }
  }
  if (quoted) return At(quote_line, "a quote that is not closed");
  end_record();
  return records;
}

}  // namespace ostrelay::msica
