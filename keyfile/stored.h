// Inside keyfile: the text that each system's key file holds, read and
// checked for its protection (posix.cc, windows.cc). common.cc applies the
// key's rule to it.
#pragma once

#include <string>

#include "base/error.h"

namespace ostrelay::keyfile {

// The file's text, or the one-line reason it is refused (naming the path).
Result<std::string> ReadStoredKey(const std::string& path);

// Status WriteKeyFile's checks of the key itself: empty, too long, or not as
// TidyKey leaves it.
Status CheckKeyToWrite(std::string_view key);

}  // namespace ostrelay::keyfile
