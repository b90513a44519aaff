// ASCII character helpers for protocol text: letters, digits, letter case,
// hex digits, control bytes, blanks and white space. Bytes from 0x80 up
// are never letters, digits, controls, blanks or white space here.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace ostrelay::ascii {

// The letters a to z and A to Z.
constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The digits 0 to 9.
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Letters and digits.
constexpr bool IsAlnum(char c) { return IsLetter(c) || IsDigit(c); }

// The control bytes: 0x00 to 0x1F, and 0x7F.
constexpr bool IsControl(char c) { return (c >= '\0' && c < ' ') || c == '\x7f'; }

constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// Equal when ASCII letter case is ignored.
constexpr bool EqualFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return Lower(x) == Lower(y); });
}

// The value of a hex digit of either case, or -1.
constexpr int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool IsHexDigit(char c) { return HexValue(c) >= 0; }

inline constexpr char kHexUpper[] = "0123456789ABCDEF";
inline constexpr char kHexLower[] = "0123456789abcdef";

// Blanks are the space and the tab.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// White space: the blanks, and the line feed, carriage return, vertical
// tab and form feed.
constexpr bool IsSpace(char c) {
  return IsBlank(c) || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// text without the leading and trailing bytes c for which trimmed(c) holds.
constexpr std::string_view Trim(std::string_view text, bool (*trimmed)(char)) {
  while (!text.empty() && trimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && trimmed(text.back())) text.remove_suffix(1);
  return text;
}

// text without its leading and trailing blanks.
constexpr std::string_view TrimBlanks(std::string_view text) { return Trim(text, IsBlank); }

// text without its leading and trailing white space.
constexpr std::string_view TrimSpace(std::string_view text) { return Trim(text, IsSpace); }

}  // namespace ostrelay::ascii
