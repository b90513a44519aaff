// What an API key may hold, one rule for ostrelay-key (set, import, check)
// and for the run: the key travels in the Authorization field of each
// request, so it is one line that passes that field's value rule. Also the
// key from the bytes of a key source file (ostrelay-key import, the MSI's
// KEY_FILE). No reason given here ever shows the key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrelay::keyfile {

// The longest key, on every system.
inline constexpr std::size_t kMaxKeySize = 64 * 1024;
// The largest key source file: a key of kMaxKeySize in UTF-16, with room
// for blanks around it.
inline constexpr std::size_t kMaxKeySourceSize = 4 * kMaxKeySize;

struct Key {
  std::string text;
  bool blanks_dropped = false;  // blanks (space, tab) around it were removed
};

// text as a key: one trailing line end (LF or CR LF) and then the blanks
// around it removed. Refused, with a reason such as "it holds more than one
// line": nothing left, more than kMaxKeySize bytes, or a byte that a
// request's field value may not hold (http::FirstInvalidValueByte).
Result<Key> TidyKey(std::string_view text);

// The bytes of a key source file as the key: UTF-8 with or without a
// byte-order mark, or UTF-16 (little or big endian) with one; then TidyKey.
// Refused besides: more than kMaxKeySourceSize bytes, text that is not
// valid in its encoding.
Result<Key> DecodeKey(std::string_view bytes);

// DecodeKey's key alone.
Result<std::string> DecodeKeySource(std::string_view bytes);

}  // namespace ostrelay::keyfile
