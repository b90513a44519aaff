// Shared inside the address code: a path in the form it is written in.
#pragma once

#include <string>
#include <string_view>

namespace ostrelay::address {

// The path as written when it is validly escaped, else decoded and escaped
// anew.
std::string EscapedPath(std::string_view written);

}  // namespace ostrelay::address
