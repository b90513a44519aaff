// Decoding of one JSON value into a record of text fields.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrelay::json {

struct TextField {
  std::string_view name;  // the record field's name, also its JSON key
  std::string* target;
};

struct DecodeOutcome {
  Status error;  // nullopt on success
  // True when the input ended before the value did ("EOF" or
  // "unexpected EOF"): more input could change the outcome.
  bool truncated = false;
};

// Decodes the first JSON value of input into fields of the record named
// record_type. Input after the first complete value is never examined.
DecodeOutcome DecodeRecord(std::string_view input, std::string_view record_type,
                           std::span<const TextField> fields);

}  // namespace ostrelay::json
