/*
 * Rewrites brackets and braces byte by byte; UTF-8 text survives, as its multibyte sequences
 * contain no ASCII bytes.
 */
#include "msica/formatted.h"

namespace ostrelay::msica {

std::string FormattedTextEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '[' || c == ']' || c == '{' || c == '}') {
      out += "[\\";
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace ostrelay::msica
