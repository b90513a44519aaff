// The command line of a child process on Windows, written so that the
// child's run-time splits it back into exactly the texts given: the inverse
// of platform::SplitCommandLine.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ostrelay::task {

// One argument (not the program argument) as the run-time's rules read it
// back: unchanged when it is not empty and holds no blank, tab or double
// quote; otherwise in double quotes, with each double quote and the
// backslashes before it, and the backslashes at the end, escaped.
std::string QuoteArgument(std::string_view arg);

// The whole line: the program in double quotes (a Windows path holds no
// double quote), then each argument quoted, separated by one blank.
std::string JoinCommandLine(std::string_view program, std::span<const std::string> args);

}  // namespace ostrelay::task
