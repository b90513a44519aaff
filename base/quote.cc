/*
 * Turns raw text and durations into forms fit for one line of a message. Quote walks the text one
 * decoded character at a time and copies it, puts a backslash before it or writes it as an escape;
 * bytes that do not decode are escaped singly, so the output is valid UTF-8 for any input.
 */
#include "base/quote.h"

#include <cstdio>

#include "base/utf8.h"

namespace ostrelay {
namespace {

// Characters outside ASCII that are not shown as themselves: C1 controls,
// format characters, line and paragraph separators, private use areas and
// noncharacters.
bool IsPrintable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r != 0x7F;
  if (r < 0xA0 || r == 0xAD || r == 0x61C) return false;
  if ((r >= 0x200B && r <= 0x200F) || (r >= 0x2028 && r <= 0x202E)) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB)) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  // The mask ignores the lowest bit and the plane, so it finds the last two code points of every
  // plane: 0x1FFFF & 0xFFFE is 0xFFFE.
  if ((r >= 0xFDD0 && r <= 0xFDEF) || (r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xF0000) return false;
  return true;
}

void AppendHex(std::string& out, const char* format, unsigned value) {
  // The longest escape, \U with eight digits, takes 10 characters and a NUL.
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Rune rune = utf8::Decode(text, i);
    if (!rune.valid) {
      // Without the cast a signed char 0xFF would widen to ffffffff. The original byte is used
      // because rune.value is U+FFFD here.
      AppendHex(out, "\\x%02x", static_cast<unsigned char>(text[i]));
    } else if (rune.value == '"' || rune.value == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(rune.value));
    } else if (IsPrintable(rune.value)) {
      out.append(text.substr(i, rune.size));
    } else {
      switch (rune.value) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (rune.value < 0x80) {
            AppendHex(out, "\\x%02x", static_cast<unsigned>(rune.value));
          } else if (rune.value < 0x10000) {
            AppendHex(out, "\\u%04x", static_cast<unsigned>(rune.value));
          } else {
            AppendHex(out, "\\U%08x", static_cast<unsigned>(rune.value));
          }
      }
    }
    // The size is at least 1, also for an invalid byte, so the loop always moves on.
    i += rune.size;
  }
  out.push_back('"');
  return out;
}

std::string DurationText(std::chrono::seconds duration) {
  const long long total = duration.count();
  std::string text;
  // Each unit is tested against the total, so smaller units appear even when zero: 3600 gives
  // 1h0m0s.
  if (total >= 3600) text.append(std::to_string(total / 3600)).append("h");
  if (total >= 60) text.append(std::to_string(total % 3600 / 60)).append("m");
  return text.append(std::to_string(total % 60)).append("s");
}

}  // namespace ostrelay
