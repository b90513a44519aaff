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
  Status status;
  // True when more input could change the outcome: the input ended before
  // the value did ("EOF" or "unexpected EOF"), or the value is a lone number
  // whose digits run to the end of the input (status then holds its type
  // error, the outcome should the input end there).
  bool truncated = false;
};

// Decodes the first JSON value of input into fields of the record named
// record_type. Input after the first complete value is never examined.
//
// The value must be an object or null. A key matches the field of the same
// name, else the first field equal to it under simple case folding (ASCII
// letters, and U+017F / U+212A for s / k); field names are ASCII. Unknown
// keys are skipped with their values; the later of two keys for one field
// wins; null leaves a field as it is. Anything else where a string or the
// record is expected is a type error, reported (the first one) only once
// the whole value has been read without a syntax error.
//
// Fields are written as their values are read, so after an error they may
// hold partial text: the caller gives each attempt a fresh record and drops
// it on error. Nesting depth is limited only by the input's length.
DecodeOutcome DecodeRecord(std::string_view input, std::string_view record_type,
                           std::span<const TextField> fields);

}  // namespace ostrelay::json
