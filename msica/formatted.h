// Text for Windows Installer's formatted fields (a message record's
// template, a type 19 action's message), where [...] and {...} have a
// meaning of their own.
#pragma once

#include <string>
#include <string_view>

namespace ostrelay::msica {

// text with [, ], { and } each written as [\c], so that the installer shows
// it as it is after formatting it once.
std::string FormattedTextEscape(std::string_view text);

}  // namespace ostrelay::msica
