// The API key from standard input: typed at a console behind a prompt and
// without echo (the console's settings come back also when the typing is
// ended with Ctrl+C), or the whole of a pipe or file. input_posix.cc and
// input_windows.cc implement it.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace ostrelay::keycmd {

// The bytes read, at most limit of them (more is an error), with nothing
// removed; the caller trims the line end. A console gets the prompt on
// standard error.
Result<std::string> ReadKey(const std::string& prompt, std::size_t limit);

}  // namespace ostrelay::keycmd
