// The key's rule and the decoding of key source files. The decoding is
// written by hand: it needs only the encodings that text editors save (the
// byte-order mark tells them apart), and base/utf8 already decodes UTF-8
// strictly.
#include "keyfile/key.h"

#include <utility>

#include "base/ascii.h"
#include "base/utf8.h"
#include "http/head.h"
#include "keyfile/keyfile.h"

namespace ostrelay::keyfile {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

std::string Hex(unsigned char c) {
  return std::string("0x") + ascii::kHexUpper[c >> 4] + ascii::kHexUpper[c & 0xF];
}

// Why a key cannot be used that holds, at its start, a byte that a field
// value may not hold.
std::string Unusable(std::string_view rest) {
  const char c = rest.front();
  if (c == '\n' || rest.substr(0, 2) == "\r\n") return "it holds more than one line";
  if (c == '\r') return "it holds a carriage return, which no request can carry";
  if (c == '\0') {
    return "it holds a NUL byte (UTF-16 text without a byte-order mark?), which no request "
           "can carry";
  }
  return "it holds the control character " + Hex(static_cast<unsigned char>(c)) +
         ", which no request can carry";
}

bool ValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const utf8::Rune r = utf8::Decode(text, pos);
    if (!r.valid) return false;
    pos += r.size;
  }
  return true;
}

// UTF-16 (after its byte-order mark) as UTF-8; false when it is not valid.
bool FromUtf16(std::string_view bytes, bool big_endian, std::string& out) {
  if (bytes.size() % 2 != 0) return false;
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (char32_t{a} << 8 | b) : (char32_t{b} << 8 | a);
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t c = unit(i);
    if (c >= 0xDC00 && c <= 0xDFFF) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return false;
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    utf8::Append(out, c);
  }
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

Result<Key> TidyKey(std::string_view text) {
  text = TrimLineEnd(text);
  const std::string_view key = ascii::TrimBlanks(text);
  if (key.empty()) return Error{"it holds no key"};
  if (key.size() > kMaxKeySize) {
    return Error{"the key is longer than " + std::to_string(kMaxKeySize) + " bytes"};
  }
  if (const std::size_t bad = http::FirstInvalidValueByte(key); bad != std::string_view::npos) {
    return Error{Unusable(key.substr(bad))};
  }
  return Key{std::string(key), key.size() != text.size()};
}

Result<Key> DecodeKey(std::string_view bytes) {
  if (bytes.size() > kMaxKeySourceSize) {
    return Error{"it is larger than " + std::to_string(kMaxKeySourceSize) + " bytes"};
  }
  if (StartsWith(bytes, kUtf16LeMark) || StartsWith(bytes, kUtf16BeMark)) {
    std::string text;
    if (!FromUtf16(bytes.substr(2), StartsWith(bytes, kUtf16BeMark), text)) {
      return Error{"it is not valid UTF-16 text"};
    }
    return TidyKey(text);
  }
  if (StartsWith(bytes, kUtf8Mark)) bytes.remove_prefix(kUtf8Mark.size());
  if (!ValidUtf8(bytes)) {
    return Error{"it is neither UTF-8 text nor UTF-16 text with a byte-order mark"};
  }
  return TidyKey(bytes);
}

Result<std::string> DecodeKeySource(std::string_view bytes) {
  Result<Key> key = DecodeKey(bytes);
  if (!key.ok()) return key.error();
  return std::move(key.value().text);
}

}  // namespace ostrelay::keyfile
