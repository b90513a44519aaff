// The line syntax of settings files: keys, values, escapes and comments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "settings/string_map.h"

namespace ostrelay::settings {

// Move-only: order points at the keys held by values.
struct RawEntries {
  RawEntries() = default;
  RawEntries(RawEntries&&) = default;
  RawEntries& operator=(RawEntries&&) = default;

  StringMap<std::string> values;          // key -> raw value; the last occurrence wins
  std::vector<const std::string*> order;  // the keys in order of first occurrence
};

// Splits text into entries with their escapes resolved; references are left
// in the values. Errors read "properties: Line N: TEXT".
Result<RawEntries> ParseEntries(std::string_view text);

}  // namespace ostrelay::settings
