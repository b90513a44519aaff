// Hand-written: the settings syntax has its own exact rules (one line-end
// character per continuation, escaped line ends inside keys, U+FFFD per
// invalid byte) and exact error texts with line numbers, which no
// properties or INI library reproduces.
#include "settings/parse.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/ascii.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace ostrelay::settings {
namespace {

bool IsWhitespace(char c) { return c == ' ' || c == '\f' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
bool IsSeparator(char c) { return c == ':' || c == '='; }

// The parse error text for a line without a key: the value quoted, cut to
// its first 10 characters when it is longer than 10 bytes.
std::string QuoteKeylessValue(std::string_view value) {
  constexpr std::size_t kShown = 10;
  if (value.size() <= kShown) return Quote(value);
  std::size_t end = 0;
  for (std::size_t n = 0; n < kShown && end < value.size(); ++n) {
    end += utf8::Decode(value, end).size;
  }
  return Quote(value.substr(0, end)) + "...";
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<RawEntries> Run() {
    RawEntries entries;
    std::string key;
    std::string value;
    for (;;) {
      while (pos_ < text_.size() && (IsWhitespace(text_[pos_]) || IsLineEnd(text_[pos_]))) ++pos_;
      if (pos_ == text_.size()) return entries;
      if (text_[pos_] == '#' || text_[pos_] == '!') {
        SkipComment();
        continue;
      }

      const std::size_t key_start = pos_;
      key.clear();
      if (const char* fault = ReadKey(key)) return Fail(key_start, fault);

      SkipWhitespace();
      if (pos_ < text_.size() && IsSeparator(text_[pos_])) ++pos_;
      SkipWhitespace();

      const std::size_t value_start = pos_;
      value.clear();
      if (const char* fault = ReadValue(value)) return Fail(value_start, fault);
      if (key.empty()) return Fail(value_start, QuoteKeylessValue(value));

      auto [it, inserted] = entries.values.try_emplace(std::move(key));
      it->second = std::move(value);
      if (inserted) entries.order.push_back(&it->first);
    }
  }

 private:
  void SkipWhitespace() {
    while (pos_ < text_.size() && IsWhitespace(text_[pos_])) ++pos_;
  }

  // A comment runs to its line end; a backslash in it has no effect.
  void SkipComment() { pos_ = std::min(text_.find_first_of("\r\n", pos_), text_.size()); }

  // Reads the key up to unescaped whitespace, a line end or a separator.
  // Returns the fault, or nullptr.
  const char* ReadKey(std::string& key) {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\\') {
        ++pos_;
        if (const char* fault = ReadEscape(key)) return fault;
      } else if (IsWhitespace(c) || IsLineEnd(c) || IsSeparator(c)) {
        break;
      } else {
        TakeCharacter(key);
      }
    }
    return nullptr;
  }

  // Reads the value up to its line end, joining continued lines.
  // Returns the fault, or nullptr.
  const char* ReadValue(std::string& value) {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\\') {
        ++pos_;
        if (pos_ < text_.size() && IsLineEnd(text_[pos_])) {
          ++pos_;  // exactly one line-end character: the LF of a CR LF ends the value
          SkipWhitespace();
        } else if (const char* fault = ReadEscape(value)) {
          return fault;
        }
      } else if (IsLineEnd(c)) {
        break;
      } else {
        TakeCharacter(value);
      }
    }
    return nullptr;
  }

  // Reads what follows a backslash (already consumed) into out. A line end
  // here stands for itself; values handle continuation before calling.
  const char* ReadEscape(std::string& out) {
    if (pos_ == text_.size()) return "premature EOF";
    switch (text_[pos_]) {
      case 'f':
        out.push_back('\f'), ++pos_;
        return nullptr;
      case 'n':
        out.push_back('\n'), ++pos_;
        return nullptr;
      case 'r':
        out.push_back('\r'), ++pos_;
        return nullptr;
      case 't':
        out.push_back('\t'), ++pos_;
        return nullptr;
      case 'u': {
        ++pos_;
        char32_t code = 0;
        for (int i = 0; i < 4; ++i, ++pos_) {
          const int digit = pos_ < text_.size() ? ascii::HexValue(text_[pos_]) : -1;
          if (digit < 0) return "invalid unicode literal";
          code = code << 4 | static_cast<char32_t>(digit);
        }
        utf8::Append(out, code);  // a surrogate is written as U+FFFD
        return nullptr;
      }
      default:
        TakeCharacter(out);
        return nullptr;
    }
  }

  // Copies the character at pos_; a byte that starts no valid UTF-8
  // sequence becomes U+FFFD on its own.
  void TakeCharacter(std::string& out) {
    const auto byte = static_cast<unsigned char>(text_[pos_]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      ++pos_;
      return;
    }
    const utf8::Rune rune = utf8::Decode(text_, pos_);
    if (rune.valid) {
      out.append(text_.substr(pos_, rune.size));
    } else {
      utf8::Append(out, utf8::kReplacement);
    }
    pos_ += rune.size;
  }

  // The line of a fault is that of the start of the key or value holding it,
  // counting line feeds only.
  Error Fail(std::size_t start, std::string_view text) const {
    const auto feeds =
        std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(start), '\n');
    return Error{"properties: Line " + std::to_string(feeds + 1) + ": " + std::string(text)};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<RawEntries> ParseEntries(std::string_view text) { return Parser(text).Run(); }

}  // namespace ostrelay::settings
