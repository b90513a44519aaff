// Quoting of texts for messages: the text in double quotes, with backslash
// escapes for double quotes, backslashes and characters that cannot be
// printed (\a \b \f \n \r \t \v, \xNN for other control bytes and for bytes
// that are not valid UTF-8, \uNNNN or \UNNNNNNNN for other non-printable
// characters).
#pragma once

#include <string>
#include <string_view>

namespace ostrelay {

std::string Quote(std::string_view text);

}  // namespace ostrelay
