// Hand-written reader for the job reply. The reply must be read by exact
// rules that no library gives as a whole: exact-then-case-folded key
// matching, the first type error reported only after the whole value was
// read, fixed error texts, and a stop at the end of the first value so that
// a growing prefix can be decoded again as the body streams in. The parser
// is iterative (open containers are kept on a heap stack), so deep nesting
// cannot overflow the call stack, and it reads each byte once.
#include "json/decode.h"

#include <cstddef>
#include <utility>

#include "base/ascii.h"
#include "base/utf8.h"

namespace ostrelay::json {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

using ascii::HexValue;

// The offending byte as a character literal, the way JSON readers commonly
// word it: printable ASCII as itself, the C escapes (\n, \t, \', \\, ...),
// \xNN for other control bytes and DEL, and a byte from 0x80 up as the
// Latin-1 character of that value, itself when printable (0xEF gives 'ï')
// and \u00NN otherwise (0x80-0xA0 and the soft hyphen 0xAD).
std::string QuoteByte(unsigned char c) {
  constexpr std::string_view kEscaped = "'\\\a\b\f\n\r\t\v", kLetters = "'\\abfnrtv";
  if (const std::size_t i = kEscaped.find(static_cast<char>(c)); i != kEscaped.npos) {
    return {'\'', '\\', kLetters[i], '\''};
  }
  std::string out = "'";
  if (c < 0x20 || c == 0x7F || c == 0xAD || (c >= 0x80 && c <= 0xA0)) {
    out += c < 0x80 ? "\\x" : "\\u00";
    out += ascii::kHexLower[c >> 4];
    out += ascii::kHexLower[c & 0xF];
  } else if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    utf8::Append(out, c);
  }
  out += '\'';
  return out;
}

// Whether key equals the ASCII name under simple case folding: letters in
// either case, and U+017F (long s) for s and U+212A (Kelvin sign) for k.
bool FoldEqual(std::string_view name, std::string_view key) {
  std::size_t i = 0, j = 0;
  for (; i < name.size() && j < key.size(); ++i) {
    const unsigned char n = name[i], k = key[j];
    const unsigned char lower = n | 0x20;
    const bool letter = lower >= 'a' && lower <= 'z';
    if (k >= 0x80 && letter) {
      const utf8::Rune r = utf8::Decode(key, j);
      if (!(r.value == 0x17F && lower == 's') && !(r.value == 0x212A && lower == 'k')) return false;
      j += r.size;
      continue;
    }
    if (n != k && !(letter && lower == (k | 0x20))) return false;
    ++j;
  }
  return i == name.size() && j == key.size();
}

const TextField* MatchField(std::span<const TextField> fields, std::string_view key) {
  for (const TextField& f : fields) {
    if (f.name == key) return &f;
  }
  for (const TextField& f : fields) {
    if (FoldEqual(f.name, key)) return &f;
  }
  return nullptr;
}

class Reader {
 public:
  Reader(std::string_view input, std::string_view record_type, std::span<const TextField> fields)
      : in_(input), record_type_(record_type), fields_(fields) {}

  DecodeOutcome Read();

 private:
  // What may come next; the *OrClose states follow an opening bracket.
  enum class Expect { kValue, kValueOrClose, kKeyOrClose, kKey, kAfterValue, kDone };

  // Each step returns false once reading has stopped, with failure_ set.
  bool Value(Expect& next);
  bool Key(Expect& next);
  bool AfterValue(Expect& next);
  bool Closes(char c, Expect& next);
  bool String(std::string* out);
  bool Escape(std::string* out);
  bool Hex4(char32_t& value);
  bool Number();
  bool Literal(std::string_view word);
  bool NonSpace(char& c);
  bool Syntax(char c, std::string_view context);
  bool UnexpectedEnd();
  void TypeError(std::string_view kind, const TextField* field);

  std::string_view in_;
  std::size_t pos_ = 0;
  std::string_view record_type_;
  std::span<const TextField> fields_;
  std::string open_;                  // '{' or '[' per open container, innermost last
  bool record_ = false;               // the outermost value is an object: the record
  const TextField* field_ = nullptr;  // the field the next value is for
  std::string key_;                   // the record key being matched
  Status type_error_;                 // the first type error
  bool number_at_end_ = false;        // the value is a number ending the input
  DecodeOutcome failure_;
};

DecodeOutcome Reader::Read() {
  while (pos_ < in_.size() && IsSpace(in_[pos_])) ++pos_;
  if (pos_ == in_.size()) return {Error{"EOF"}, true};
  for (Expect next = Expect::kValue; next != Expect::kDone;) {
    bool ok = true;
    switch (next) {
      case Expect::kValue:
      case Expect::kValueOrClose:
        ok = Value(next);
        break;
      case Expect::kKey:
      case Expect::kKeyOrClose:
        ok = Key(next);
        break;
      case Expect::kAfterValue:
        ok = AfterValue(next);
        break;
      case Expect::kDone:
        break;
    }
    if (!ok) return std::move(failure_);
  }
  return {std::move(type_error_), number_at_end_};
}

// Closes the innermost container when c is its closing bracket.
bool Reader::Closes(char c, Expect& next) {
  if (open_.empty() || c != (open_.back() == '{' ? '}' : ']')) return false;
  ++pos_;
  open_.pop_back();
  next = Expect::kAfterValue;
  return true;
}

bool Reader::Value(Expect& next) {
  char c = 0;
  if (!NonSpace(c)) return false;
  if (next == Expect::kValueOrClose && Closes(c, next)) return true;
  const TextField* field = std::exchange(field_, nullptr);
  const bool top = open_.empty();
  // Kinds other than string and null are wrong for a field, and all but
  // object and null are wrong for the record itself.
  const auto wrong = [&](std::string_view kind) {
    if (top || field) TypeError(kind, field);
  };
  next = Expect::kAfterValue;
  switch (c) {
    case '{':
      if (top) {
        record_ = true;
      } else if (field) {
        TypeError("object", field);
      }
      ++pos_;
      open_.push_back('{');
      next = Expect::kKeyOrClose;
      return true;
    case '[':
      wrong("array");
      ++pos_;
      open_.push_back('[');
      next = Expect::kValueOrClose;
      return true;
    case '"':
      ++pos_;
      if (field) {
        field->target->clear();
        return String(field->target);
      }
      if (top) TypeError("string", nullptr);
      return String(nullptr);
    case 't':
      wrong("bool");
      return Literal("true");
    case 'f':
      wrong("bool");
      return Literal("false");
    case 'n':
      return Literal("null");
    default:
      if (c != '-' && !IsDigit(c)) return Syntax(c, "looking for beginning of value");
      wrong("number");
      if (!Number()) return false;
      number_at_end_ = top && pos_ == in_.size();
      return true;
  }
}

bool Reader::Key(Expect& next) {
  char c = 0;
  if (!NonSpace(c)) return false;
  if (next == Expect::kKeyOrClose && Closes(c, next)) return true;
  if (c != '"') return Syntax(c, "looking for beginning of object key string");
  ++pos_;
  if (record_ && open_.size() == 1) {
    key_.clear();
    if (!String(&key_)) return false;
    field_ = MatchField(fields_, key_);
  } else if (!String(nullptr)) {
    return false;
  }
  if (!NonSpace(c)) return false;
  if (c != ':') return Syntax(c, "after object key");
  ++pos_;
  next = Expect::kValue;
  return true;
}

bool Reader::AfterValue(Expect& next) {
  if (open_.empty()) {
    next = Expect::kDone;
    return true;
  }
  char c = 0;
  if (!NonSpace(c)) return false;
  const bool object = open_.back() == '{';
  if (c == ',') {
    ++pos_;
    next = object ? Expect::kKey : Expect::kValue;
    return true;
  }
  if (Closes(c, next)) return true;
  return Syntax(c, object ? "after object key:value pair" : "after array element");
}

// Reads the rest of a string after its opening quote, decoding it into out
// unless out is null.
bool Reader::String(std::string* out) {
  for (;;) {
    const std::size_t start = pos_;
    while (pos_ < in_.size()) {
      const unsigned char b = in_[pos_];
      if (b < 0x20 || b == '"' || b == '\\' || (b >= 0x80 && out)) break;
      ++pos_;
    }
    if (out) out->append(in_, start, pos_ - start);
    if (pos_ == in_.size()) return UnexpectedEnd();
    const unsigned char b = in_[pos_];
    if (b == '"') {
      ++pos_;
      return true;
    }
    if (b == '\\') {
      if (!Escape(out)) return false;
    } else if (b < 0x20) {
      return Syntax(static_cast<char>(b), "in string literal");
    } else {  // a non-ASCII byte to decode; invalid ones become U+FFFD
      const utf8::Rune r = utf8::Decode(in_, pos_);
      utf8::Append(*out, r.value);
      pos_ += r.size;
    }
  }
}

bool Reader::Escape(std::string* out) {
  if (++pos_ == in_.size()) return UnexpectedEnd();
  const char e = in_[pos_++];
  char plain = 0;
  switch (e) {
    case '"':
    case '\\':
    case '/':
      plain = e;
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      char32_t value;
      if (!Hex4(value)) return false;
      if (!out) return true;
      // A high surrogate joins a directly following \u low surrogate into one
      // character; any other surrogate becomes U+FFFD (by Append).
      if (value >= 0xD800 && value < 0xDC00 && in_.size() - pos_ >= 6 && in_[pos_] == '\\' &&
          in_[pos_ + 1] == 'u') {
        char32_t low = 0;
        bool hex = true;
        for (std::size_t i = 2; i < 6 && hex; ++i) {
          const int h = HexValue(in_[pos_ + i]);
          hex = h >= 0;
          if (hex) low = low * 16 + static_cast<char32_t>(h);
        }
        if (hex && low >= 0xDC00 && low < 0xE000) {
          value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
          pos_ += 6;
        }
      }
      utf8::Append(*out, value);
      return true;
    }
    default:
      return Syntax(e, "in string escape code");
  }
  if (out) out->push_back(plain);
  return true;
}

bool Reader::Hex4(char32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i, ++pos_) {
    if (pos_ == in_.size()) return UnexpectedEnd();
    const int h = HexValue(in_[pos_]);
    if (h < 0) return Syntax(in_[pos_], "in \\u hexadecimal character escape");
    value = value * 16 + static_cast<char32_t>(h);
  }
  return true;
}

// Reads a number by the JSON grammar. It ends at the first byte that cannot
// continue it, or at the end of the input where the number is complete.
bool Reader::Number() {
  const auto at_end = [&] { return pos_ == in_.size(); };
  const auto skip_digits = [&] {
    while (!at_end() && IsDigit(in_[pos_])) ++pos_;
  };
  if (in_[pos_] == '-') {
    if (++pos_ == in_.size()) return UnexpectedEnd();
    if (!IsDigit(in_[pos_])) return Syntax(in_[pos_], "in numeric literal");
  }
  if (in_[pos_++] != '0') skip_digits();
  if (at_end()) return true;
  if (in_[pos_] == '.') {
    if (++pos_ == in_.size()) return UnexpectedEnd();
    if (!IsDigit(in_[pos_])) return Syntax(in_[pos_], "after decimal point in numeric literal");
    skip_digits();
    if (at_end()) return true;
  }
  if (in_[pos_] == 'e' || in_[pos_] == 'E') {
    if (++pos_ == in_.size()) return UnexpectedEnd();
    if (in_[pos_] == '+' || in_[pos_] == '-') {
      if (++pos_ == in_.size()) return UnexpectedEnd();
    }
    if (!IsDigit(in_[pos_])) return Syntax(in_[pos_], "in exponent of numeric literal");
    skip_digits();
  }
  return true;
}

bool Reader::Literal(std::string_view word) {
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (pos_ + i == in_.size()) return UnexpectedEnd();
    if (in_[pos_ + i] != word[i]) {
      std::string context = "in literal ";
      context.append(word).append(" (expecting '").append(1, word[i]).append("')");
      return Syntax(in_[pos_ + i], context);
    }
  }
  pos_ += word.size();
  return true;
}

bool Reader::NonSpace(char& c) {
  while (pos_ < in_.size() && IsSpace(in_[pos_])) ++pos_;
  if (pos_ == in_.size()) return UnexpectedEnd();
  c = in_[pos_];
  return true;
}

bool Reader::Syntax(char c, std::string_view context) {
  std::string text = "invalid character ";
  text.append(QuoteByte(static_cast<unsigned char>(c))).append(" ").append(context);
  failure_ = {Error{std::move(text)}, false};
  return false;
}

bool Reader::UnexpectedEnd() {
  failure_ = {Error{"unexpected EOF"}, true};
  return false;
}

void Reader::TypeError(std::string_view kind, const TextField* field) {
  if (!type_error_.ok()) return;
  std::string text = "json: cannot unmarshal ";
  text.append(kind);
  if (field) {
    text.append(" into record field ").append(record_type_).append(".").append(field->name);
    text.append(" of type string");
  } else {
    text.append(" into value of type ").append(record_type_);
  }
  type_error_ = Error{std::move(text)};
}

}  // namespace

DecodeOutcome DecodeRecord(std::string_view input, std::string_view record_type,
                           std::span<const TextField> fields) {
  return Reader(input, record_type, fields).Read();
}

}  // namespace ostrelay::json
