// Minimal UTF-8 helpers shared by the text readers. Decoding is strict
// (no overlong forms, no surrogates, nothing above U+10FFFF); every byte
// that does not start a valid sequence decodes as U+FFFD on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrelay::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t value;    // kReplacement for an invalid byte
  std::size_t size;  // bytes consumed, at least 1
  bool valid;        // false when the byte at pos starts no valid sequence
};

// Decodes the character starting at text[pos]; pos must be < text.size().
Rune Decode(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of r; surrogates and values above U+10FFFF
// are written as U+FFFD.
void Append(std::string& out, char32_t r);

}  // namespace ostrelay::utf8
