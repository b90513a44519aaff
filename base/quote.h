// Texts for messages. Quote: the text in double quotes, with backslash
// escapes for double quotes, backslashes and characters that cannot be
// printed (\a \b \f \n \r \t \v, \xNN for other control bytes and for bytes
// that are not valid UTF-8, \uNNNN or \UNNNNNNNN for other non-printable
// characters).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace ostrelay {

std::string Quote(std::string_view text);

// A whole number of seconds as error texts name durations: "2m0s", "45s",
// "1h0m0s".
std::string DurationText(std::chrono::seconds duration);

}  // namespace ostrelay
