// Reply decoder: the input is a reply body, decoded into the two-field
// upload record. A small recursive JSON reader written here from the JSON
// grammar serves as the reference. Checked beyond "no crash":
//  - success, "EOF", "unexpected EOF", a syntax error or a type error, as
//    the reference finds for the first value of the input;
//  - a type error is exactly the one for the first wrong kind met, and only
//    once the whole value is well-formed; its kind is number, bool, array,
//    object or string;
//  - on success the fields hold what the reference decodes (the later key
//    wins, null changes nothing, keys matched exactly or case-folded);
//  - the truncated flag agrees with the reference;
//  - a well-formed object, array or string cut short reads as
//    "unexpected EOF", flagged truncated.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "json/decode.h"

namespace {

// Both strings end up in the expected error texts and are also handed to the decoder, so the two
// sides word their errors from the same names.
constexpr std::string_view kRecord = "vqt.UploadDetails";
constexpr std::array<std::string_view, 2> kFields = {"FileUploadUrl", "Sas"};

// A type error has no value here: it leaves the outcome at kOk and is kept in
// Reference::type_error, because it counts only once the whole value proves well-formed.
enum class Outcome { kOk, kEof, kUnexpectedEof, kSyntax };

// The reference reader. Only the outermost object's keys address fields.
class Reference {
 public:
  // Only a view is kept, so the input bytes must outlive the reader.
  explicit Reference(std::string_view in) : in_(in) {}

  // Reads the first value and stops right behind it; whatever follows is not looked at. Empty or
  // all-blank input gives kEof, while input that ends inside a value gives kUnexpectedEof. Both
  // set the truncated flag.
  Outcome Run() {
    SkipSpace();
    if (pos_ == in_.size()) {
      truncated_ = true;
      return Outcome::kEof;
    }
    const Outcome o = Value(0, nullptr);
    return o;
  }

  // Meaningful only when Run() returns kOk; a later syntax error or early end overrides it.
  std::string type_error;  // the first wrong kind, as the decoder words it
  // Indexed like kFields. A repeated key overwrites the earlier text, and a field stays empty if
  // no string was read for it.
  std::array<std::string, 2> fields;
  bool truncated() const { return truncated_; }
  // After a kOk run, the offset one past the value, with no trailing blanks included.
  std::size_t end() const { return pos_; }

 private:
  static bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  static bool Digit(char c) { return c >= '0' && c <= '9'; }
  void SkipSpace() {
    while (pos_ < in_.size() && Space(in_[pos_])) ++pos_;
  }
  Outcome End() {
    truncated_ = true;
    return Outcome::kUnexpectedEof;
  }
  // Keeps the first mismatch and ignores later ones. A number given for field 1 reads "json:
  // cannot unmarshal number into record field vqt.UploadDetails.Sas of type string"; field -1
  // means the whole value has the wrong kind.
  void Wrong(std::string_view kind, int field) {
    if (!type_error.empty()) return;
    type_error = "json: cannot unmarshal " + std::string(kind);
    if (field >= 0) {
      type_error += " into record field " + std::string(kRecord) + "." +
                    std::string(kFields[static_cast<std::size_t>(field)]) + " of type string";
    } else {
      type_error += " into value of type " + std::string(kRecord);
    }
  }

  // depth 0 is the whole value; field is the field this value is for, or -1.
  Outcome Value(int depth, const int* field) {
    SkipSpace();
    if (pos_ == in_.size()) return End();
    const char c = in_[pos_];
    // Kinds matter in two places only: the whole value, which must be an object, and a value
    // directly under a matched key, which must be a string. Array elements get a null field and
    // unmatched keys get -1, so anything well-formed passes there.
    const bool check = depth == 0 || (field && *field >= 0);
    const int f = field ? *field : -1;
    switch (c) {
      case '{': {
        // An object is the right kind at depth 0, so it is wrong only as the value of a matched
        // field.
        if (depth > 0 && check) Wrong("object", f);
        ++pos_;
        SkipSpace();
        if (pos_ == in_.size()) return End();
        if (in_[pos_] == '}') {
          ++pos_;
          return Outcome::kOk;
        }
        for (;;) {
          SkipSpace();
          if (pos_ == in_.size()) return End();
          // A key is required here on every turn, so a trailing comma as in {"a":1,} is a syntax
          // error. In an array, [1,] fails likewise because Value() rejects the bracket.
          if (in_[pos_] != '"') return Outcome::kSyntax;
          ++pos_;
          std::string key;
          if (Outcome o = String(&key); o != Outcome::kOk) return o;
          SkipSpace();
          if (pos_ == in_.size()) return End();
          if (in_[pos_] != ':') return Outcome::kSyntax;
          ++pos_;
          int target = -1;
          // Keys of nested objects keep target -1, so {"x":{"Sas":"a"}} sets no field.
          if (depth == 0) target = Match(key);
          if (Outcome o = Value(depth + 1, &target); o != Outcome::kOk) return o;
          SkipSpace();
          if (pos_ == in_.size()) return End();
          if (in_[pos_] == '}') {
            ++pos_;
            return Outcome::kOk;
          }
          if (in_[pos_] != ',') return Outcome::kSyntax;
          ++pos_;
        }
      }
      case '[': {
        if (check) Wrong("array", f);
        ++pos_;
        SkipSpace();
        if (pos_ == in_.size()) return End();
        if (in_[pos_] == ']') {
          ++pos_;
          return Outcome::kOk;
        }
        for (;;) {
          if (Outcome o = Value(depth + 1, nullptr); o != Outcome::kOk) return o;
          SkipSpace();
          if (pos_ == in_.size()) return End();
          if (in_[pos_] == ']') {
            ++pos_;
            return Outcome::kOk;
          }
          if (in_[pos_] != ',') return Outcome::kSyntax;
          ++pos_;
        }
      }
      case '"': {
        // A string is the wrong kind only as the whole value; under a matched key it is the wanted
        // one.
        if (depth == 0) Wrong("string", -1);
        ++pos_;
        std::string text;
        if (Outcome o = String(&text); o != Outcome::kOk) return o;
        if (f >= 0) fields[static_cast<std::size_t>(f)] = text;
        return Outcome::kOk;
      }
      case 't':
        // Recorded before the word is checked, which is harmless: "tru" returns kUnexpectedEof and
        // the recorded text is then never compared.
        if (check) Wrong("bool", f);
        return Word("true");
      case 'f':
        if (check) Wrong("bool", f);
        return Word("false");
      // Null is accepted at every depth without a type error and leaves the field as it was.
      case 'n':
        return Word("null");
      default:
        if (c != '-' && !Digit(c)) return Outcome::kSyntax;
        if (check) Wrong("number", f);
        return Number(depth == 0);
    }
  }

  // Running out of input and meeting a wrong letter are told apart: "tru" is an unexpected end,
  // "trux" a syntax error.
  Outcome Word(std::string_view word) {
    for (char w : word) {
      if (pos_ == in_.size()) return End();
      if (in_[pos_++] != w) return Outcome::kSyntax;
    }
    return Outcome::kOk;
  }

  // A number ending the input is complete only where it stands alone.
  Outcome Number(bool alone) {
    // Consumes a run of digits and returns its length, so 0 means a required digit is absent.
    const auto digits = [&] {
      const std::size_t start = pos_;
      while (pos_ < in_.size() && Digit(in_[pos_])) ++pos_;
      return pos_ - start;
    };
    if (in_[pos_] == '-') ++pos_;
    if (pos_ == in_.size()) return End();
    // A leading zero stands alone. In [01] the number ends after the 0, and the array loop then
    // rejects the 1 because it expects a comma or bracket.
    if (in_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return Outcome::kSyntax;
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (pos_ == in_.size()) return End();
      if (digits() == 0) return Outcome::kSyntax;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (pos_ == in_.size()) return End();
      if (digits() == 0) return Outcome::kSyntax;
    }
    if (pos_ == in_.size()) {
      // At the end of input "12" is a whole value flagged truncated, but "[12" still lacks its
      // bracket and is an unexpected end.
      if (!alone) return End();
      truncated_ = true;  // more digits could follow
    }
    return Outcome::kOk;
  }

  static int Hex(char c) {
    if (Digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  static void Put(std::string& out, std::uint32_t r) {
    if (r > 0x10FFFF || (r >= 0xD800 && r < 0xE000)) r = 0xFFFD;
    if (r < 0x80) {
      out += static_cast<char>(r);
    } else if (r < 0x800) {
      out += static_cast<char>(0xC0 | (r >> 6));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
      out += static_cast<char>(0xE0 | (r >> 12));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (r >> 18));
      out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    }
  }

  // The length of the valid UTF-8 sequence at pos_, or 0.
  std::size_t ValidSequence() const {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(in_[pos_ + i]); };
    const std::size_t left = in_.size() - pos_;
    const unsigned char b0 = b(0);
    std::size_t n;
    std::uint32_t r;
    if (b0 >= 0xC0 && b0 < 0xE0) {
      n = 2, r = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 < 0xF0) {
      n = 3, r = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 < 0xF8) {
      n = 4, r = b0 & 0x07u;
    } else {
      return 0;
    }
    if (left < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
      if ((b(i) & 0xC0) != 0x80) return 0;
      r = r << 6 | (b(i) & 0x3Fu);
    }
    // The smallest code point that needs n bytes, indexed by n. It rejects overlong forms: C0 80
    // decodes to 0, below the 0x80 needed for two bytes.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (r < kMin[n] || r > 0x10FFFF || (r >= 0xD800 && r < 0xE000)) return 0;
    return n;
  }

  // Expects pos_ just past the opening quote and leaves it just past the closing one. Decoded text
  // is appended to out, which may hold a partial string when the result is not kOk.
  Outcome String(std::string* out) {
    for (;;) {
      if (pos_ == in_.size()) return End();
      const unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        return Outcome::kOk;
      }
      if (c < 0x20) return Outcome::kSyntax;
      if (c >= 0x80) {
        const std::size_t n = ValidSequence();
        if (n == 0) {
          // Each invalid byte yields its own U+FFFD and the scan moves on by one byte, so E2 84
          // before the closing quote gives two replacements.
          Put(*out, 0xFFFD);
          ++pos_;
        } else {
          out->append(in_.substr(pos_, n));
          pos_ += n;
        }
        continue;
      }
      if (c != '\\') {
        *out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (pos_ == in_.size()) return End();
      const char e = in_[pos_++];
      // The two strings are paired by position: 'n' is at index 5 of kFrom, and index 5 of kTo is
      // a line feed.
      static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
      if (const std::size_t i = kFrom.find(e); i != kFrom.npos) {
        *out += kTo[i];
        continue;
      }
      if (e != 'u') return Outcome::kSyntax;
      std::uint32_t r = 0;
      for (int i = 0; i < 4; ++i) {
        if (pos_ == in_.size()) return End();
        const int h = Hex(in_[pos_++]);
        if (h < 0) return Outcome::kSyntax;
        r = r * 16 + static_cast<std::uint32_t>(h);
      }
      // A high surrogate pairs only with a \u low surrogate right after it.
      if (r >= 0xD800 && r < 0xDC00 && in_.size() - pos_ >= 6 && in_[pos_] == '\\' &&
          in_[pos_ + 1] == 'u') {
        std::uint32_t low = 0;
        bool ok = true;
        for (std::size_t i = 2; i < 6; ++i) {
          const int h = Hex(in_[pos_ + i]);
          ok = ok && h >= 0;
          low = low * 16 + static_cast<std::uint32_t>(h < 0 ? 0 : h);
        }
        if (ok && low >= 0xDC00 && low < 0xE000) {
          // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If the second
          // escape is no low surrogate, pos_ stays put, so the next turn reads that escape by
          // itself and reports any bad digit in it.
          r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
          pos_ += 6;
        }
      }
      Put(*out, r);
    }
  }

  // Simple case folding for the field names (all ASCII): letters in either
  // case, U+017F as s and U+212A as k.
  static std::string Fold(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      if (c >= 'A' && c <= 'Z') {
        out += static_cast<char>(c + 32);
      } else if (s.substr(i, 2) == "\xC5\xBF") {
        // The extra step skips the second byte of the sequence; the loop's own increment skips the
        // first.
        out += 's', ++i;
      } else if (s.substr(i, 3) == "\xE2\x84\xAA") {
        out += 'k', i += 2;
      } else {
        out += c;
      }
    }
    return out;
  }

  // Looks for an exact match among all fields before trying a folded one, and returns the field
  // index or -1. "SAS" gives 1 through folding.
  static int Match(const std::string& key) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (key == kFields[i]) return static_cast<int>(i);
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (Fold(key) == Fold(kFields[i])) return static_cast<int>(i);
    }
    return -1;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  bool truncated_ = false;
};

struct Decoded {
  ostrelay::json::DecodeOutcome outcome;
  std::array<std::string, 2> fields;
};

// Runs the decoder under test with its output pointers aimed at the strings of d, which start
// empty like the reference's fields.
Decoded Decode(std::string_view input) {
  Decoded d;
  const std::array<ostrelay::json::TextField, 2> fields{
      {{kFields[0], &d.fields[0]}, {kFields[1], &d.fields[1]}}};
  d.outcome = ostrelay::json::DecodeRecord(input, kRecord, fields);
  return d;
}

}  // namespace

// Decodes the input with both readers, compares outcome, fields and truncated flag, then decodes
// shortened copies of a well-formed value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Decoded got = Decode(input);
  Reference ref(input);
  const Outcome want = ref.Run();
  // Success is represented by an empty text, so it compares equal to an empty type_error below.
  const std::string error = got.outcome.status.ok() ? "" : got.outcome.status.error().text;
  const std::string note = "decoder: \"" + error + "\"";

  switch (want) {
    case Outcome::kEof:
      FUZZ_CHECK(error == "EOF", note);
      break;
    case Outcome::kUnexpectedEof:
      FUZZ_CHECK(error == "unexpected EOF", note);
      break;
    case Outcome::kSyntax:
      // Only the start of the message is compared, since the reference does not record which
      // character it stopped at.
      FUZZ_CHECK(error.rfind("invalid character '", 0) == 0, note);
      break;
    case Outcome::kOk:
      FUZZ_CHECK(error == ref.type_error, note + " expected \"" + ref.type_error + "\"");
      // Fields are compared only on full success; after a type error their contents are left
      // unchecked.
      if (ref.type_error.empty()) {
        FUZZ_CHECK(got.fields == ref.fields, note + " fields \"" + got.fields[0] + "\" \"" +
                                                 got.fields[1] + "\", expected \"" + ref.fields[0] +
                                                 "\" \"" + ref.fields[1] + "\"");
      }
      break;
  }
  FUZZ_CHECK(got.outcome.truncated == ref.truncated(), note + " truncated flag");

  // A value cut short is never taken for a whole one.
  std::size_t first = 0;
  while (first < size && (data[first] == ' ' || data[first] == '\t' || data[first] == '\r' ||
                          data[first] == '\n')) {
    ++first;
  }
  // Bare numbers are left out because a shortened one can still be whole, as 12 cut to 1. Values
  // with a type error do take part: a cut must hide that error behind the unexpected end.
  if (want == Outcome::kOk && first < size &&
      (data[first] == '{' || data[first] == '[' || data[first] == '"')) {
    // One cut drops the last byte and the other halves the value: {"a":1} at offset 0 ends at 7
    // and is cut at 6 and 3. Such values have at least two bytes, so both cuts keep the opening
    // character.
    for (const std::size_t cut : {ref.end() - 1, first + (ref.end() - first) / 2}) {
      if (cut <= first) continue;
      const Decoded part = Decode(input.substr(0, cut));
      const std::string cause = part.outcome.status.ok() ? "" : part.outcome.status.error().text;
      FUZZ_CHECK(cause == "unexpected EOF" && part.outcome.truncated,
                 "cut at " + std::to_string(cut) + ": \"" + cause + "\"");
    }
  }
  return 0;
}
