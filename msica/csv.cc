/*
 * Turns the bytes of a delimited text file into records, and writes one record back as a line.
 * ParseCsv first brings the bytes to UTF-8 without a byte-order mark, then takes the separator
 * from that text, and only then lets a Reader walk it once. The Reader's helpers share a position
 * and a line number. Fields must leave the position at a line end or at the end of the text,
 * because Records then checks the span just read for bad text and steps over the line end.
 */
#include "msica/csv.h"

#include "base/ascii.h"
#include "base/utf8.h"

namespace ostrelay::msica {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// Stands in for a unit of UTF-16 that is no character (an unpaired
// surrogate, an odd last byte): never valid UTF-8, so its record is marked.
constexpr char kNotText = '\xFF';

Error At(int line, const std::string& reason) {
  return Error{"line " + std::to_string(line) + ": " + reason};
}

// Units are joined in pairs where they form a surrogate pair: D83D DE00 gives 0x10000 + (0x3D <<
// 10) + 0x200 = 0x1F600. A high surrogate without its low one becomes a single kNotText, and the
// unit after it is still read on its own.
std::string FromUtf16(std::string_view bytes, bool little) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return little ? (b << 8 | a) : (a << 8 | b);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        utf8::Append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      out += kNotText;
    } else {
      utf8::Append(out, u);
    }
  }
  if (i < bytes.size()) out += kNotText;
  return out;
}

// The first ',', ';' or tab outside quotes on the first line that is not
// blank.
char Separator(std::string_view text) {
  // With nothing but line ends this is npos, so the loop does not run and ',' is returned. In
  // "a,b";c the comma is inside quotes, so ';' is chosen; a doubled quote flips quoted twice and
  // changes nothing.
  std::size_t i = text.find_first_not_of("\r\n");
  bool quoted = false;
  for (; i < text.size() && (quoted || text[i] != '\n'); ++i) {
    const char c = text[i];
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ',' || c == ';' || c == '\t')) return c;
  }
  return ',';
}

// Why text holds what is no text of the file's encoding, or empty.
std::string TextFault(std::string_view text, const char* encoding) {
  for (std::size_t i = 0; i < text.size();) {
    // NUL is valid UTF-8, so Decode alone would let it through.
    if (text[i] == '\0') return "a NUL byte";
    const utf8::Rune r = utf8::Decode(text, i);
    if (!r.valid) return std::string("text that is not ") + encoding;
    i += r.size;
  }
  return {};
}

class Reader {
 public:
  Reader(std::string_view text, char separator) : t_(text), sep_(separator) {}

  Result<std::vector<CsvRecord>> Records(const char* encoding) {
    std::vector<CsvRecord> records;
    while (i_ < t_.size()) {
      if (AtLineEnd()) {
        SkipLineEnd();
        continue;
      }
      const std::size_t start = i_;
      CsvRecord record{line_, {}, {}};
      if (Status s = Fields(record); !s.ok()) return s.error();
      // The span includes what Fields skipped after a fault, and a text fault replaces the fault
      // Fields found.
      std::string text_fault = TextFault(t_.substr(start, i_ - start), encoding);
      if (!text_fault.empty()) record.fault = std::move(text_fault);
      SkipLineEnd();
      records.push_back(std::move(record));
    }
    return records;
  }

 private:
  bool AtLineEnd() const {
    return i_ < t_.size() &&
           (t_[i_] == '\n' || (t_[i_] == '\r' && i_ + 1 < t_.size() && t_[i_ + 1] == '\n'));
  }
  bool AtFieldEnd() const { return i_ >= t_.size() || t_[i_] == sep_ || AtLineEnd(); }
  // A tab that is the separator must stop this, or the empty field between two tabs would be lost.
  void SkipBlanks() {
    while (i_ < t_.size() && ascii::IsBlank(t_[i_]) && t_[i_] != sep_) ++i_;
  }
  void SkipLineEnd() {
    if (i_ < t_.size() && t_[i_] == '\r') ++i_;
    if (i_ < t_.size() && t_[i_] == '\n') {
      ++i_;
      ++line_;
    }
  }

  // The fields of one record, i_ left at its line end (or the text's end).
  Status Fields(CsvRecord& record) {
    int quote_line = 0;  // where a quoted field that ran past a line end began
    for (;;) {
      std::string field;
      const char* fault = nullptr;
      SkipBlanks();
      if (i_ < t_.size() && t_[i_] == '"') {
        const int opened = line_;
        for (++i_;; ++i_) {
          if (i_ >= t_.size()) return At(opened, "a quote that is not closed");
          const char c = t_[i_];
          // Steps onto the second quote of the pair, so that one is added below: "a""b" gives a"b.
          if (c == '"' && i_ + 1 < t_.size() && t_[i_ + 1] == '"') {
            ++i_;
          } else if (c == '"') {
            break;
          } else if (c == '\n') {
            ++line_;
            quote_line = opened;
          }
          field += c;
        }
        ++i_;
        SkipBlanks();
        if (!AtFieldEnd())
          fault = "text after a closing quote (a quote inside a value is written twice)";
      } else {
        const std::size_t begin = i_;
        while (i_ < t_.size() && t_[i_] != sep_ && t_[i_] != '\n' && t_[i_] != '\r' &&
               t_[i_] != '"') {
          ++i_;
        }
        if (i_ < t_.size() && t_[i_] == '"') {
          fault = "a quote inside a value that does not start with one";
        } else if (i_ < t_.size() && t_[i_] == '\r' && !AtLineEnd()) {
          fault = "a carriage return without a line feed";
        }
        field = ascii::TrimBlanks(t_.substr(begin, i_ - begin));
      }
      if (fault != nullptr) {
        if (quote_line != 0) {
          return At(line_, std::string(fault) + ", after a quoted value that began on line " +
                               std::to_string(quote_line) + " (are its quotes paired?)");
        }
        record.fault = fault;
        while (i_ < t_.size() && t_[i_] != '\n') ++i_;
        return {};
      }
      record.fields.push_back(std::move(field));
      // A separator at the very end leads to one more pass, so "a," has two fields, the second
      // empty.
      if (i_ >= t_.size() || t_[i_] != sep_) return {};
      ++i_;
    }
  }

  std::string_view t_;
  char sep_;
  std::size_t i_ = 0;
  int line_ = 1;
};

}  // namespace

Result<Csv> ParseCsv(std::string_view bytes) {
  Csv csv;
  // Declared out here because text may view it until the Reader is done.
  std::string decoded;
  std::string_view text = bytes;
  if (bytes.starts_with(kUtf8Bom)) {
    text.remove_prefix(kUtf8Bom.size());
  } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    const bool little = bytes[0] == '\xFF';
    csv.encoding = little ? "UTF-16LE" : "UTF-16BE";
    decoded = FromUtf16(bytes.substr(2), little);
    text = decoded;
  }
  csv.separator = Separator(text);
  Result<std::vector<CsvRecord>> records = Reader(text, csv.separator).Records(csv.encoding);
  if (!records.ok()) return records.error();
  csv.records = std::move(records.value());
  return csv;
}

std::string FormatCsvRecord(const std::vector<std::string>& fields, char separator) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    // All three possible separators are quoted, not just the one in use: a;b,c unquoted would be
    // read back with ';' as its separator. A lone empty field is written as "", since a blank line
    // is no record, and a first field that starts with a byte-order mark is quoted so that
    // ParseCsv does not strip it.
    const bool quote = f.find_first_of(",;\t\"\r\n") != std::string::npos ||
                       (!f.empty() && (ascii::IsBlank(f.front()) || ascii::IsBlank(f.back()))) ||
                       (i == 0 && (f.empty() ? fields.size() == 1 : f.starts_with(kUtf8Bom)));
    if (i > 0) line += separator;
    if (!quote) {
      line += f;
      continue;
    }
    line += '"';
    for (char c : f) line += c == '"' ? std::string("\"\"") : std::string(1, c);
    line += '"';
  }
  return line;
}

}  // namespace ostrelay::msica
