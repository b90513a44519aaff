// Splitting of a Windows process command line into argument texts, by the
// rules of the Microsoft C run-time, as portable code so that it is tested on
// every build.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrelay::platform {

// The arguments of a UTF-8 command line; element 0 is the program argument.
// An empty command line gives no arguments: the caller substitutes the
// executable's full path.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

}  // namespace ostrelay::platform
